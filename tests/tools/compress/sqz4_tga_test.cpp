// sqz4 from end to end on TGA sources: every type, depth and origin to every output format, the
// headers and layouts of the outputs and the pictures refused, checked with libjpeg's djpeg, Pillow
// and libtiff's tiffinfo. How the pixels are stored in the file (row order, run-length packets,
// colour maps, grey with alpha) is in sqz4_tga_storage_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "imaging/base/byte_order.h"
#include "imaging/formats/tga.h"
#include "imaging/pipeline/compress_driver.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/jpeg_wrap.h"
#include "tests/support/netpbm.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/smooth_tga.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"
#include "tools/compress/compress_procedures.h"

namespace {

RunResult sqz4(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return run_program(SQZ4_PATH, args, {}, env);
}

Djpeg djpeg(const ScratchDir& dir, const std::vector<uint8_t>& jpeg) {
  write_file(dir.file("d.jpg"), jpeg);
  return djpeg_decode(dir.file("d.jpg"), dir.file("d.pnm"));
}

struct Output {
  const char* option;
  const char* kind;  // "zunt", "jfif", "jtif"
} kOutputs[] = {{"/Z", "zunt"},      {"/ZP", "zunt"},     {"/JFIF", "jfif"},   {"/JTIF", "jtif"},
                {"/Z1JFIF", "jfif"}, {"/Z1JTIF", "jtif"}, {"/Z2JFIF", "jfif"}, {"/Z2JTIF", "jtif"}};

}  // namespace

TEST(Sqz4Tga, EveryTypeDepthAndOriginToEveryFormat) {
  REQUIRE_PILLOW();
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  ASSERT_TRUE(write_smooth_fixtures(dir.path()));
  std::vector<std::string> sources;
  for (const std::string& f : list_files(dir.path()))
    if (f.ends_with(".tga")) sources.push_back(f);
  // Real 16-bit files too; they are test cards of sharp colour edges, so only at full chroma.
  if (have_samples())
    for (const char* s : {"utc16.tga", "ctc16.tga", "kimg_rgb16.tga"})
      sources.push_back(std::string(SAMPLES_DIR) + "/tga/" + s);

  std::map<std::string, double> worst;  // per output option
  for (const std::string& src : sources) {
    Picture want = pillow_rgb(src);
    Bytes head = read_file(src);
    // ZUNT and JTIF files code sources of more than 8 bits in file order, 8-bit ones bottom row
    // first; JFIF files code every source top row first.
    const bool top_down = (head[17] & 0x30) > 0x10 && head[16] > 8;
    const bool sample = src.find(SAMPLES_DIR) == 0;
    for (const Output& o : kOutputs) {
      const std::string opt = o.option;
      if (sample && opt != "/Z" && opt != "/JFIF" && opt != "/JTIF") continue;
      SCOPED_TRACE(src + " " + o.option);
      std::string target = dir.file("out.bin");
      RunResult r = sqz4({src, target, o.option});
      ASSERT_EQ(r.exit_status, 18);
      ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
      std::vector<uint8_t> file = read_file(target);
      std::vector<uint8_t> jpeg;
      bool coded_top_down = top_down;
      if (std::string(o.kind) == "zunt") {
        ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "ZUNT");
        EXPECT_EQ(file[20], head[16] > 8 ? head[16] : 24);
        jpeg = zunt_as_jfif(file);
      } else if (std::string(o.kind) == "jtif") {
        EXPECT_EQ(run_program("/usr/bin/tiffinfo", {target}).exit_status, 0);
        jpeg = jtif_as_jfif(file);
      } else {
        EXPECT_EQ(file[51], '1');
        coded_top_down = true;
        jpeg = file;
        // Pillow shows the picture the right way up, as djpeg does.
        Picture pil = pillow_rgb(target);
        ASSERT_EQ(pil.width, want.width);
        EXPECT_GT(psnr(pil, want), 30.0);
      }
      Djpeg d = djpeg(dir, jpeg);
      ASSERT_TRUE(d.ok) << d.messages;
      EXPECT_EQ(d.messages, "");
      double q = psnr(coded_top_down ? d.picture : flipped(d.picture), want);
      EXPECT_GT(q, 30.0);
      double& w = worst.try_emplace(o.option, 99.0).first->second;
      w = std::min(w, q);
    }
  }
  for (auto [option, q] : worst)
    std::printf("%-8s worst PSNR over %zu sources: %.2f dB\n", option.c_str(), sources.size(), q);
}

TEST(Sqz4Tga, ZuntHeaders) {
  ScratchDir dir;
  Bytes small = tga_file(2, 70, 46, 24);
  for (size_t i = 18; i < small.size(); ++i) small[i] = uint8_t(i * 7);
  Bytes large = tga_file(2, 128, 128, 24);
  for (size_t i = 18; i < large.size(); ++i) large[i] = uint8_t(i * 5);
  Bytes rle16 = tga_file(10, 128, 130, 16);
  rle16.resize(18);
  for (int k = 0; k < 130; ++k) rle16.insert(rle16.end(), {0xFF, 0x1F, 0x7C});  // 128-pixel runs
  write_file(dir.file("small.tga"), small);
  write_file(dir.file("large.tga"), large);
  write_file(dir.file("rle16.tga"), rle16);
  struct Case {
    const char* source;
    std::vector<std::string> options;
    uint8_t palette_flag, flags, bits;
    uint16_t height, quality;
  } cases[] = {
      {"small.tga", {"/Z", "/PQ2"}, 0, 0x02, 24, 46, 5},
      {"small.tga", {"/Z"}, 0, 0x22, 24, 46, 5},
      {"small.tga", {"/ZP", "/PQ2"}, 1, 0x01, 24, 46, 5},
      {"small.tga", {"/SAVE"}, 1, 0x21, 24, 46, 5},
      {"small.tga", {"/QFS"}, 0, 0x02, 24, 46, 15},
      {"small.tga", {"/QS"}, 0, 0x12, 24, 46, 51},
      {"small.tga", {"/SQS"}, 0, 0x12, 24, 46, 110},
      {"small.tga", {"/MC"}, 0, 0x02, 24, 46, 93},  // smaller than 128: full height
      {"large.tga", {"/MC"}, 0, 0x82, 24, 64, 93},
      {"large.tga", {"/SQT"}, 0, 0x82, 24, 64, 55},
      {"large.tga", {"/200"}, 0, 0x82, 24, 64, 100},
      {"large.tga", {"/7"}, 0, 0x22, 24, 128, 13},
      {"large.tga", {"/49"}, 0, 0x12, 24, 128, 55},
      {"rle16.tga", {"/MCQ"}, 0, 0x8A, 16, 65, 93},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {dir.file(c.source), dir.file("out.cmp")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = sqz4(args);
    ASSERT_EQ(r.exit_status, 18);
    ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    Bytes z = read_file(dir.file("out.cmp"));
    SCOPED_TRACE(std::string(c.source) + " " + c.options[0]);
    EXPECT_EQ(z[4], 0);
    EXPECT_EQ(z[5], c.palette_flag);
    EXPECT_EQ(z[6], c.flags);
    EXPECT_EQ(z[20], c.bits);
    EXPECT_EQ(get_le16(&z[18]), c.height);
    EXPECT_EQ(get_le16(&z[22]), c.quality);
    EXPECT_EQ(z[21], 0);
  }
}

TEST(Sqz4Tga, HalfHeightKeepsTheFirstOfEachPairOfRows) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  // Rows alternate between a picture and black: half height keeps only the picture rows.
  Bytes src = tga_file(2, 128, 130, 24);
  Bytes even = tga_file(2, 128, 65, 24);
  for (int y = 0; y < 130; ++y)
    for (int x = 0; x < 128; ++x)
      for (int c = 0; c < 3; ++c) {
        uint8_t v = uint8_t(128 + 100 * std::sin(x / 13.0 + c) * std::cos(y / 17.0));
        src[18 + (size_t(y) * 128 + x) * 3 + c] = y % 2 ? 0 : v;
        if (y % 2 == 0) even[18 + (size_t(y / 2) * 128 + x) * 3 + c] = v;
      }
  write_file(dir.file("src.tga"), src);
  write_file(dir.file("even.tga"), even);
  ASSERT_EQ(sqz4({dir.file("src.tga"), dir.file("half.cmp"), "/MC"}).exit_status, 18);
  ASSERT_EQ(sqz4({dir.file("even.tga"), dir.file("even.cmp"), "/186"}).exit_status, 18);  // Q 93
  Bytes half = read_file(dir.file("half.cmp")), direct = read_file(dir.file("even.cmp"));
  ASSERT_EQ(half[6], 0x82);
  EXPECT_EQ(get_le16(&half[18]), 65);
  Djpeg a = djpeg(dir, zunt_as_jfif(half));
  ASSERT_TRUE(a.ok);
  Picture picture;
  picture.width = 128, picture.height = 65, picture.channels = 3;
  for (int y = 0; y < 65; ++y)  // coded in file order
    for (int x = 0; x < 128; ++x)
      for (int c = 2; c >= 0; --c)
        picture.pixels.push_back(even[18 + (size_t(y) * 128 + x) * 3 + c]);
  EXPECT_GT(psnr(a.picture, picture), 28.0);
  // The same rows compressed directly, at the same Q and without half height, code the same.
  Djpeg b = djpeg(dir, zunt_as_jfif(direct));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.picture.pixels, b.picture.pixels);
}

// Depths between 8 and 32 that are no pixel layout are refused with -9: those no TGA file holds
// pixels of before anything is read, 15 bits when the driver finds no layout for them.
// Nothing is left behind.
TEST(Sqz4Tga, DepthsWithoutALayoutAreRefused) {
  ScratchDir dir;
  for (uint8_t depth : {10, 12, 15, 31}) {
    SCOPED_TRACE(int(depth));
    Bytes src = tga_header(2, 258, 3, depth);
    src.resize(src.size() + 258 * 3 * 4, 0x5A);
    write_file(dir.file("odd.tga"), src);
    for (const char* option : {"/Z", "/ZP", "/JFIF"}) {
      RunResult r = sqz4({dir.file("odd.tga"), dir.file("odd.cmp"), option});
      EXPECT_EQ(r.exit_status, 18);
      EXPECT_NE(r.output.find("\nERROR -9 COMPRESSING IMAGE FILE odd.tga\n"), std::string::npos)
          << r.output;
      EXPECT_EQ(list_files(dir.path()).size(), 1u);
    }
  }
}

// Headers that no file of their length could hold get no store: an 8-bit picture, loaded as the
// 8-bit route does, and a 24-bit one whose palette /ZP counts.
TEST(Sqz4Tga, PicturesTheirFileCouldNotHoldAreRefused) {
  ScratchDir dir;
  Bytes grey = tga_header(3, 4000, 4000, 8);
  grey.resize(18 + 1000, 0x40);
  Bytes colour = tga_header(2, 4000, 4000, 24);
  colour.resize(18 + 1000, 0x40);
  write_file(dir.file("grey.tga"), grey);
  write_file(dir.file("colour.tga"), colour);
  RunResult r = sqz4({dir.file("grey.tga"), dir.file("out.cmp"), "/Z"});
  EXPECT_NE(r.output.find("\nERROR 0 COMPRESSING IMAGE FILE grey.tga\n"), std::string::npos)
      << r.output;
  r = sqz4({dir.file("colour.tga"), dir.file("out.cmp"), "/ZP"});
  EXPECT_NE(r.output.find("\nERROR -7 COMPRESSING IMAGE FILE colour.tga\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(list_files(dir.path()).size(), 2u);
}

TEST(Sqz4Tga, JtifLayout) {
  ScratchDir dir;
  std::string target = dir.file("rose.tif");
  ASSERT_EQ(sqz4({std::string(REPO_SAMPLES_DIR) + "/rose.tga", target, "/JTIF"}).exit_status, 18);
  Bytes f = read_file(target);
  ASSERT_GT(f.size(), 1202u);
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 10),
            (std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 24, 0}));
  std::map<uint16_t, uint32_t> value;
  std::vector<uint16_t> order;
  for (int i = 0; i < 24; ++i) {
    const uint8_t* e = &f[10 + 12 * i];
    order.push_back(get_le16(e));
    value[get_le16(e)] = get_le32(e + 8);
  }
  EXPECT_EQ(order,
            (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 277, 282, 283, 284, 296, 322,
                                   323, 324, 325, 512, 515, 519, 520, 521, 274, 528, 530, 532}));
  EXPECT_EQ(value[282], 332u);
  EXPECT_EQ(value[519], 348u);
  EXPECT_EQ(value[324], 1194u);
  EXPECT_EQ(get_le32(&f[1194]), 1202u);
  EXPECT_EQ(get_le32(&f[1198]) + 1202u, f.size());
  EXPECT_EQ(value[258], 302u);
  EXPECT_EQ(value[274] & 0xFFFF, 1u);  // rows handed over bottom-up
  EXPECT_EQ(get_le32(&f[348]), 360u);
  EXPECT_EQ(get_le32(&f[552]), 564u);
  EXPECT_EQ(get_le32(&f[648]), 660u);
}

TEST(Sqz4Tga, PresetsForJfifFailAndBudgetsHold) {
  ScratchDir dir;
  Bytes src = tga_file(2, 300, 200, 24);
  for (size_t i = 18; i < src.size(); ++i) src[i] = uint8_t((i / 3) % 251);
  write_file(dir.file("a.tga"), src);
  RunResult r = sqz4({dir.file("a.tga"), dir.file("a.jpg"), "/JFIF", "/PQ2"});
  EXPECT_NE(r.output.find("\nERROR -21 COMPRESSING IMAGE FILE a.tga\n"), std::string::npos);
  EXPECT_EQ(r.exit_status, 18);

  // Budgets that still hold a full-width band give the same bytes.
  for (const char* option : {"/Z", "/JFIF", "/JTIF", "/MC"}) {
    ASSERT_EQ(sqz4({dir.file("a.tga"), dir.file("big.out"), option}).exit_status, 18);
    ASSERT_EQ(sqz4({dir.file("a.tga"), dir.file("small.out"), option}, {{"SQZ4_FREE_KB", "40"}})
                  .exit_status,
              18);
    EXPECT_EQ(read_file(dir.file("big.out")), read_file(dir.file("small.out"))) << option;
  }
  r = sqz4({dir.file("a.tga"), dir.file("none.out")}, {{"SQZ4_FREE_KB", "19"}});
  EXPECT_NE(r.output.find("ERROR -1 COMPRESSING"), std::string::npos);
  // 4000 pixels of 32 bits: one MCU row of the full width does not fit 40 KB, and the rows are
  // coded in pieces, to the same bytes on one thread and on four.
  Bytes wide = tga_file(2, 4000, 40, 32);
  for (size_t i = 18; i < wide.size(); ++i) wide[i] = uint8_t((i / 4 + i / 16000) % 253);
  write_file(dir.file("wide.tga"), wide);
  for (const char* option : {"/Z", "/JFIF", "/JTIF", "/MC"}) {
    ASSERT_EQ(sqz4({dir.file("wide.tga"), dir.file("big.out"), option}).exit_status, 18);
    for (const char* threads : {"1", "4"}) {
      r = sqz4({dir.file("wide.tga"), dir.file("small.out"), option},
               {{"SQZ4_FREE_KB", "40"}, {"SQZ4_THREADS", threads}});
      EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
      EXPECT_EQ(read_file(dir.file("big.out")), read_file(dir.file("small.out")))
          << option << ", " << threads << " threads";
    }
  }
}

namespace {

// The colour of the 128 x 128 square of a picture that (x, y) lies in.
uint8_t square_value(uint32_t x, uint32_t y, int channel) {
  const uint32_t sx = x / 128, sy = y / 128;
  return uint8_t(channel == 0 ? sx * 4 + 20 : channel == 1 ? sy * 5 + 10 : (sx + sy) * 3 % 256);
}

// A run-length encoded bottom-up 24-bit TGA of w x h made of 128 x 128 squares of one colour
// each: one packet per square and row, as a writer that keeps packets inside rows makes it.
Bytes squares_tga(uint16_t w, uint16_t h) {
  Bytes b = tga_header(10, w, h, 24);
  for (uint32_t row = 0; row < h; ++row) {
    const uint32_t y = h - 1u - row;
    for (uint32_t x = 0; x < w; x += 128) {
      b.push_back(uint8_t(0x80 | (std::min<uint32_t>(128, w - x) - 1)));
      for (int c = 2; c >= 0; --c) b.push_back(square_value(x, y, c));
    }
  }
  return b;
}

}  // namespace

// Past 4000 x 4000: an 8000 x 6000 TGA, which its length can hold, converts; djpeg's reading
// at an eighth of the size (each block's average) shows the squares.
TEST(Sqz4Tga, PicturesPast4000ConvertWhereTheFileHoldsThem) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  const uint16_t w = 8000, h = 6000;
  write_file(dir.file("big.tga"), squares_tga(w, h));
  RunResult r = sqz4({dir.file("big.tga"), dir.file("big.jpg"), "/JFIF"});
  ASSERT_EQ(r.exit_status, 18);
  ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  ASSERT_EQ(run_program("/usr/bin/djpeg", {"-scale", "1/8", "-nosmooth", "-outfile",
                                           dir.file("small.ppm"), dir.file("big.jpg")})
                .exit_status,
            0);
  Picture got;
  ASSERT_TRUE(read_netpbm(dir.file("small.ppm"), got));
  ASSERT_EQ(got.width, w / 8);
  ASSERT_EQ(got.height, h / 8);
  Picture want = got;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      for (int c = 0; c < 3; ++c)
        want.pixels[(size_t(y) * got.width + x) * 3 + c] = square_value(8 * x, 8 * y, c);
  EXPECT_GE(psnr(got, want), 40.0);
  // Cut below one packet per 128 pixels, the file is no TGA that file information knows.
  Bytes cut = read_file(dir.file("big.tga"));
  cut.resize(18 + size_t{w} * h / 128 * 4 - 1);
  write_file(dir.file("cut.tga"), cut);
  r = sqz4({dir.file("cut.tga"), dir.file("cut.jpg"), "/JFIF"});
  EXPECT_NE(r.output.find("error opening file"), std::string::npos) << r.output;
  EXPECT_FALSE(file_exists(dir.file("cut.jpg")));
}
