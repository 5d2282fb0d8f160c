// unsqz4's BMP, OS/2 BMP, PCX, GIF and TIFF outputs as a user gets them: of ZUNT, JFIF and JTIF
// files of this system (made from bottom-up and top-down TGAs, colour and grey, with and without
// a palette) and of other programs' JPEGs, each read by Pillow, ImageMagick and libtiff or giflib
// and compared with djpeg's pixels of the same source, the right way up; and the header facts of
// each format byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "imaging/base/byte_order.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/jpeg_wrap.h"
#include "tests/support/netpbm.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/pillow_tiff.h"
#include "tests/support/run.h"
#include "tests/support/smooth_tga.h"

namespace {

RunResult unsqz4(const std::vector<std::string>& args) {
  return run_program(UNSQZ4_PATH, args);
}
RunResult sqz4(const std::vector<std::string>& args) {
  return run_program(SQZ4_PATH, args);
}

enum class Family { bmp, pcx, gif, tiff };

struct Output {
  const char* option;
  const char* extension;
  int bits;
  Family family;
};
const Output kOutputs[] = {
    {"/BMP8", "bmp", 8, Family::bmp},  {"/BMP24", "bmp", 24, Family::bmp},
    {"/PM8", "bmp", 8, Family::bmp},   {"/PM24", "bmp", 24, Family::bmp},
    {"/PCX", "pcx", 8, Family::pcx},   {"/GIF", "gif", 8, Family::gif},
    {"/TIF8", "tif", 8, Family::tiff}, {"/TIF24", "tif", 24, Family::tiff},
};

// One source file for unsqz4: the picture djpeg decodes from it, the right way up, and for files
// made here the picture they were made from.
struct Source {
  std::string name;
  std::string path;
  Picture want;
  Picture original;      // empty for other programs' files
  bool palette = false;  // a ZUNT file with its own palette
};

// djpeg's reading of a file of ours, as coded, turned the right way up when it was coded
// bottom row first.
Picture djpeg_of(const std::string& path, const std::string& option, bool bottom_up,
                 const ScratchDir& dir) {
  std::string jpeg = path;
  if (option != "/JFIF") {
    const Bytes f = read_file(path);
    write_file(dir.file("wrapped.jpg"), option == "/JTIF" ? jtif_as_jfif(f) : zunt_as_jfif(f));
    jpeg = dir.file("wrapped.jpg");
  }
  Djpeg d = djpeg_decode(jpeg, dir.file("djpeg.pnm"));
  EXPECT_TRUE(d.ok) << path << ": " << d.messages;
  // JFIF files are coded top row first; ZUNT and JTIF files keep the source's row order.
  return bottom_up && option != "/JFIF" ? flipped(d.picture) : d.picture;
}

// A JFIF file as the first versions of this system wrote them, whatever sqz4 writes today: the
// rows coded bottom row first (cjpeg's file of the picture upside down) and the stamp "V1.00" in
// a comment after the APP0 segment.
Source stamped_bottom_up_jfif(const ScratchDir& dir) {
  Source s;
  s.name = "V1.00 JFIF";
  s.path = dir.file("v100.jpg");
  s.original = smooth_tga(dir.file("v100.tga"), 75, 41, true);
  write_netpbm(dir.file("v100.ppm"), flipped(s.original));
  EXPECT_EQ(run_program("/usr/bin/cjpeg", {"-outfile", s.path, dir.file("v100.ppm")}).exit_status,
            0);
  Bytes f = read_file(s.path);
  EXPECT_EQ(f[3], 0xE0);
  EXPECT_EQ(get_be16(&f[4]), 16);  // APP0 without thumbnail: the comment goes at offset 20
  const std::string text = "ZUNT Technologies Inc. V1.00";
  Bytes comment = {0xFF, 0xFE, 0, uint8_t(text.size() + 3)};
  comment.insert(comment.end(), text.begin(), text.end());
  comment.push_back(0);
  f.insert(f.begin() + 20, comment.begin(), comment.end());
  write_file(s.path, f);
  s.want = flipped(djpeg_decode(s.path, dir.file("djpeg.pnm")).picture);
  return s;
}

// The sources, made once for all outputs.
class Unsqz4Outputs : public testing::TestWithParam<Output> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    sources_ = new std::vector<Source>;
    if (!have_libjpeg_tools()) return;
    struct Made {
      const char* name;
      bool top_down, grey;
      std::vector<std::string> options;
    } made[] = {
        {"bottom-up", false, false, {"/Z", "/ZP", "/JFIF", "/JTIF"}},
        {"top-down", true, false, {"/Z", "/JFIF", "/JTIF"}},
        {"grey bottom-up", false, true, {"/Z", "/JFIF", "/JTIF"}},
    };
    for (const Made& m : made) {
      const std::string tga = dir_->file("src.tga");
      // An odd size: rows of every format get padding, and the last MCUs are partial.
      Picture original = smooth_tga(tga, 77, 45, m.top_down, m.grey);
      // A 24-bit TGA is coded in file order; an 8-bit one comes bottom row first.
      const bool bottom_up = !m.top_down || m.grey;
      for (const std::string& option : m.options) {
        Source s;
        s.name = std::string(m.name) + " TGA " + option;
        s.path = dir_->file(std::to_string(sources_->size()) + ".src");
        if (sqz4({tga, s.path, option}).exit_status != 18) continue;
        s.want = djpeg_of(s.path, option == "/ZP" ? "/Z" : option, bottom_up, *dir_);
        s.original = original;
        s.palette = option == "/ZP";
        sources_->push_back(s);
      }
    }
    sources_->push_back(stamped_bottom_up_jfif(*dir_));
    for (const char* name : {"pillow_hopper.jpg", "pillow_hopper_gray.jpg", "testorig.jpg"}) {
      Source s;
      s.name = name;
      s.path = std::string(SAMPLES_DIR) + "/jpeg/" + name;
      if (!file_exists(s.path)) continue;
      s.want = djpeg_decode(s.path, dir_->file("djpeg.pnm")).picture;
      sources_->push_back(s);
    }
    // cjpeg's files of red, green and blue components, of factors outside our own files'
    // patterns, and of optimised tables of few codes.
    const Picture small = smooth_tga(dir_->file("cj.tga"), 61, 37, true);
    write_netpbm(dir_->file("cj.ppm"), small);
    int i = 0;
    for (std::vector<std::string> args : {std::vector<std::string>{"-rgb"},
                                          {"-sample", "4x1,2x1,2x2"},
                                          {"-sample", "1x2", "-restart", "2"},
                                          {"-optimize", "-sample", "1x3"},
                                          {"-progressive"},
                                          {"-progressive", "-sample", "2x2", "-restart", "1"}}) {
      Source s;
      s.name = "cjpeg";
      for (const std::string& a : args) s.name += " " + a;
      s.path = dir_->file("cj" + std::to_string(i++) + ".jpg");
      args.insert(args.end(), {"-outfile", s.path, dir_->file("cj.ppm")});
      if (run_program("/usr/bin/cjpeg", args).exit_status != 0) continue;
      s.want = djpeg_decode(s.path, dir_->file("djpeg.pnm")).picture;
      s.original = small;
      sources_->push_back(s);
    }
    // Pillow's inverted CMYK (an Adobe segment), against Pillow's reading as RGB.
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "Image.open(sys.argv[1]).convert('CMYK').save(sys.argv[2], quality=95)\n";
    Source cmyk;
    cmyk.name = "Pillow CMYK";
    cmyk.path = dir_->file("cmyk.jpg");
    if (!python_with_pillow().empty() &&
        run_program(python_with_pillow(), {"-c", script, dir_->file("cj.ppm"), cmyk.path})
                .exit_status == 0) {
      cmyk.want = pillow_any_rgb(cmyk.path);
      cmyk.original = small;
      sources_->push_back(cmyk);
    }
  }
  static void TearDownTestSuite() {
    delete sources_;
    delete dir_;
  }

  static ScratchDir* dir_;
  static std::vector<Source>* sources_;
};
ScratchDir* Unsqz4Outputs::dir_ = nullptr;
std::vector<Source>* Unsqz4Outputs::sources_ = nullptr;

}  // namespace

TEST_P(Unsqz4Outputs, PeersReadDjpegsPicturesTheRightWayUp) {
  REQUIRE_LIBJPEG();
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  const Output& o = GetParam();
  if (o.family == Family::tiff) REQUIRE_LIBTIFF_TOOLS();
  if (o.family == Family::gif) REQUIRE_GIFLIB_TOOLS();
  ASSERT_GE(sources_->size(), 10u);
  ScratchDir dir;
  double worst = 99;
  for (const Source& s : *sources_) {
    SCOPED_TRACE(s.name + " to " + o.option);
    const std::string out = dir.file(std::string("out.") + o.extension);
    RunResult r = unsqz4({s.path, out, o.option});
    ASSERT_EQ(r.exit_status, 18);
    ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    const Picture pillow = pillow_any_rgb(out);
    ASSERT_EQ(pillow.width, s.want.width);
    ASSERT_EQ(pillow.height, s.want.height);
    const double q = psnr(pillow, s.want);
    worst = std::min(worst, q);
    if (o.bits == 24) {
      EXPECT_GE(q, 40.0);
    } else {  // reduced to 256 colours, or mapped to the file's own palette
      EXPECT_GE(q, s.palette ? 20.0 : 25.0);
    }
    std::printf("%-6s %-24s PSNR %.2f dB\n", o.option, s.name.c_str(), q);
    // Upside down, a picture would be far from the one the file was made from.
    if (!s.original.pixels.empty()) {
      EXPECT_GT(psnr(pillow, s.original), 25.0);
    }
    // ImageMagick scales TIFF colour maps by 65,535: a map value of 255 x 256 reads as 254.
    const int slack = std::string(o.option) == "/TIF8" ? 1 : 0;
    EXPECT_LE(largest_difference(magick_rgb(out, dir.file("m.ppm")), pillow), slack)
        << "ImageMagick";
    if (o.family == Family::tiff) {
      EXPECT_EQ(tiffinfo_complaints(out), "");
      EXPECT_EQ(largest_difference(libtiff_rgb(out, dir.file("rgba.tif")), pillow), 0)
          << "tiff2rgba";
    }
    if (o.family == Family::gif) {
      EXPECT_EQ(giftext_complaints(out), "");
    }
  }
  std::printf("%-6s worst PSNR against djpeg %.2f dB\n", o.option, worst);
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, Unsqz4Outputs, testing::ValuesIn(kOutputs),
                         [](const testing::TestParamInfo<Output>& info) {
                           return std::string(info.param.option + 1);
                         });

TEST(Unsqz4OutputsHalfHeight, EveryOutputHoldsTheDoubledRowsOfTheTgaRoutes) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  smooth_tga(dir.file("tall.tga"), 131, 140, false);  // from 128 x 128 on a ZUNT file may halve
  ASSERT_EQ(sqz4({dir.file("tall.tga"), dir.file("h.cmp"), "/MC"}).exit_status, 18);
  ASSERT_EQ(read_file(dir.file("h.cmp"))[6] & 0x80, 0x80);
  ASSERT_EQ(unsqz4({dir.file("h.cmp"), dir.file("h24.tga"), "/TGA24"}).exit_status, 18);
  ASSERT_EQ(unsqz4({dir.file("h.cmp"), dir.file("h8.tga"), "/TGA8"}).exit_status, 18);
  const Picture tga24 = pillow_any_rgb(dir.file("h24.tga")),
                tga8 = pillow_any_rgb(dir.file("h8.tga"));
  ASSERT_EQ(tga24.height, 140);
  for (const Output& o : kOutputs) {
    SCOPED_TRACE(o.option);
    const std::string out = dir.file(std::string("h.") + o.extension);
    ASSERT_EQ(unsqz4({dir.file("h.cmp"), out, o.option}).exit_status, 18);
    EXPECT_EQ(largest_difference(pillow_any_rgb(out), o.bits == 24 ? tga24 : tga8), 0);
  }
}

namespace {

// A TGA of w x h whose every pixel is noise, and its JFIF at a high quality: the colours stay
// many and scattered, so that the GIF encoder's table fills many times.
std::string noise_jfif(const ScratchDir& dir, uint16_t w, uint16_t h) {
  Bytes b = tga_file(2, w, h, 24);
  std::mt19937 rng(7);
  for (size_t i = 18; i < b.size(); ++i) b[i] = uint8_t(rng());
  write_file(dir.file("noise.tga"), b);
  EXPECT_EQ(sqz4({dir.file("noise.tga"), dir.file("noise.jpg"), "/JFIF", "/2"}).exit_status, 18);
  return dir.file("noise.jpg");
}

// A file of unsqz4 of a smooth w x h picture, made through a ZUNT file, or with grey through a
// grey JFIF file of cjpeg's.
Bytes output_of(const ScratchDir& dir, uint16_t w, uint16_t h, const std::string& option,
                bool grey = false) {
  Picture p = smooth_tga(dir.file("f.tga"), w, h, false);
  std::string source = dir.file("f.cmp");
  if (grey) {
    p.channels = 1;
    for (size_t i = 0; i < size_t(w) * h; ++i) p.pixels[i] = p.pixels[3 * i];
    p.pixels.resize(size_t(w) * h);
    write_netpbm(dir.file("f.pgm"), p);
    source = dir.file("f.jpg");
    EXPECT_EQ(run_program("/usr/bin/cjpeg", {"-outfile", source, dir.file("f.pgm")}).exit_status,
              0);
  } else {
    EXPECT_EQ(sqz4({dir.file("f.tga"), source}).exit_status, 18);
  }
  EXPECT_EQ(unsqz4({source, dir.file("f.out"), option}).exit_status, 18);
  return read_file(dir.file("f.out"));
}

// The width at which each clear code after the first comes in GIF image data, and the next free
// code the table had then: codes least significant bit first, 9 bits wide after a clear, one bit
// more when the next free code reaches the next power of two, up to 12.
struct ClearCode {
  int width;
  uint32_t next_free;
};
std::vector<ClearCode> clear_codes(const Bytes& data) {
  std::vector<ClearCode> out;
  size_t bit = 0;
  int width = 9;
  uint32_t next = 258;
  bool after_clear = true;
  while (bit + size_t(width) <= data.size() * 8) {
    uint32_t code = 0;
    for (int k = 0; k < width; ++k, ++bit) code |= uint32_t((data[bit / 8] >> (bit % 8)) & 1) << k;
    if (code == 256) {
      if (bit > 9) out.push_back({width, next});
      width = 9, next = 258, after_clear = true;
      continue;
    }
    if (code == 257) break;
    if (!after_clear && next < 4096 && ++next == (1u << width) && width < 12) ++width;
    after_clear = false;
  }
  return out;
}

}  // namespace

TEST(Unsqz4OutputFacts, HeadersAsTheFormatsGiveThem) {
  REQUIRE_PILLOW();
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  {  // /PM8 of 100 x 10: the core header, 256 x 3 palette bytes, pixel data at 794
    Bytes f = output_of(dir, 100, 10, "/PM8");
    ASSERT_EQ(f.size(), 794u + 100 * 10);
    EXPECT_EQ(get_le32(&f[2]), f.size());
    EXPECT_EQ(get_le32(&f[10]), 794u);
    EXPECT_EQ(get_le32(&f[14]), 12u);
    EXPECT_EQ(get_le16(&f[18]), 100);
    EXPECT_EQ(get_le16(&f[20]), 10);
    EXPECT_EQ(get_le16(&f[24]), 8);
  }
  {  // /BMP8 of 101 wide: rows of 104 bytes, the padding 0
    Bytes f = output_of(dir, 101, 7, "/BMP8");
    ASSERT_EQ(f.size(), 1078u + 104 * 7);
    EXPECT_EQ(get_le32(&f[10]), 1078u);
    EXPECT_EQ(get_le32(&f[18]), 101u);
    EXPECT_EQ(get_le32(&f[34]), 104u * 7);
    for (int y = 0; y < 7; ++y)
      for (int k = 101; k < 104; ++k) EXPECT_EQ(f[1078 + 104 * y + k], 0);
  }
  for (const char* option : {"/BMP24", "/PM24"}) {  // 10 wide: rows of 32 bytes
    SCOPED_TRACE(option);
    const bool os2 = option[1] == 'P';
    Bytes f = output_of(dir, 10, 9, option);
    const uint32_t head = os2 ? 26 : 54;
    ASSERT_EQ(f.size(), 32u * 9 + head);
    EXPECT_EQ(get_le32(&f[2]), 32u * 9 + head);
    EXPECT_EQ(get_le32(&f[10]), head);
    if (!os2) {
      EXPECT_EQ(get_le32(&f[34]), 32u * 9);
    }
    for (int y = 0; y < 9; ++y) EXPECT_EQ(get_le16(&f[head + 32 * y + 30]), 0);
  }
  {  // /PCX of 101 wide: 102 bytes per line, each line coded over its 102 bytes (pad byte 0)
    Bytes f = output_of(dir, 101, 6, "/PCX");
    EXPECT_EQ(get_le16(&f[66]), 102);
    EXPECT_EQ(get_le16(&f[8]), 100);
    EXPECT_EQ(get_le16(&f[10]), 5);
    ASSERT_GT(f.size(), 128u + 769);
    EXPECT_EQ(f[f.size() - 769], 0x0C);
    Bytes decoded;
    for (size_t i = 128; i < f.size() - 769;) {
      const uint8_t b = f[i++];
      const size_t n = b >= 0xC0 ? (b & 0x3F) : 1;
      const uint8_t v = b >= 0xC0 ? f[i++] : b;
      decoded.insert(decoded.end(), n, v);
    }
    ASSERT_EQ(decoded.size(), 102u * 6);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(decoded[102 * y + 101], 0);
  }
  {  // /TIF24 of 100 x 50: rows of 300 bytes, 27 rows a strip, strips of 8,100 and 6,900 bytes
    output_of(dir, 100, 50, "/TIF24");
    PillowTiff t = pillow_tiff(dir.file("f.out"));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.facts["tags"], "254,256,257,258,259,262,273,277,278,279,282,283,284");
    EXPECT_EQ(t.facts["bits"], "8,8,8");
    EXPECT_EQ(t.number("photometric"), 2u);
    EXPECT_EQ(t.number("rows_per_strip"), 27u);
    EXPECT_EQ(t.facts["counts"], "8100,6900");
  }
  // /TIF8 of 640 wide: 12 rows a strip; a grey picture with photometric 1, without colour map
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    Bytes f = output_of(dir, 640, 24, "/TIF8", grey);
    EXPECT_EQ(get_le16(&f[8]), grey ? 13 : 14);
    PillowTiff t = pillow_tiff(dir.file("f.out"));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.number("rows_per_strip"), 12u);
    EXPECT_EQ(numbers(t.facts["offsets"]).size(), 2u);
    EXPECT_EQ(t.number("photometric"), grey ? 1u : 3u);
    EXPECT_EQ(t.facts["colour_map"].empty(), grey);
  }
  {  // /GIF: code size 8, first code 256, sub-blocks of 254 bytes, a clear code at each full table
    ASSERT_EQ(unsqz4({noise_jfif(dir, 200, 150), dir.file("n.gif"), "/GIF"}).exit_status, 18);
    const Bytes f = read_file(dir.file("n.gif"));
    ASSERT_GT(f.size(), 13u + 768 + 11);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
    const size_t d = 13 + 768;
    EXPECT_EQ(f[d], 0x2C);
    EXPECT_EQ(f[d + 10], 8);
    Bytes data;
    size_t at = d + 11;
    while (at < f.size() && f[at] != 0) {
      const size_t n = f[at];
      data.insert(data.end(), f.begin() + long(at) + 1, f.begin() + long(at + 1 + n));
      at += 1 + n;
      if (at < f.size() && f[at] != 0) {
        ASSERT_EQ(n, 254u);
      }
    }
    ASSERT_EQ(at + 2, f.size());
    EXPECT_EQ(f[at + 1], 0x3B);
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0] | (data[1] & 1) << 8, 256);
    const std::vector<ClearCode> clears = clear_codes(data);
    EXPECT_GE(clears.size(), 3u);
    for (const ClearCode& c : clears) {
      EXPECT_EQ(c.width, 12);
      EXPECT_EQ(c.next_free, 4096u);
    }
  }
}

TEST(Unsqz4OutputFacts, WriteErrorsGiveMinus5AndStreamedTargetsKeepAnExistingFile) {
  REQUIRE_PROGRAM("/usr/bin/prlimit", "util-linux");
  ScratchDir dir;
  const std::string source = noise_jfif(dir, 200, 150);
  for (const Output& o : kOutputs) {
    SCOPED_TRACE(o.option);
    const std::string target = dir.file(std::string("full.") + o.extension);
    write_file(target, {'o', 'l', 'd'});
    // Room for every header and table, not for the pixels: for /GIF the failing writes are
    // inside the image data.
    RunResult r =
        run_program("/usr/bin/prlimit", {"--fsize=3000", UNSQZ4_PATH, source, target, o.option});
    EXPECT_EQ(r.exit_status, 18);
    EXPECT_NE(r.output.find("\nERROR -5 DECOMPRESSING IMAGE FILE"), std::string::npos) << r.output;
    if (o.bits == 24) {
      EXPECT_EQ(read_file(target), (Bytes{'o', 'l', 'd'}));
    }
  }
}

namespace {

// A 24-bit bottom-up BMP of w x h (the common 40-byte header), red rising every 64 columns, green
// every row and blue every 1,000 columns; returns the picture, top row first.
Picture wide_bmp(const std::string& path, uint32_t w, uint32_t h) {
  Picture p{int(w), int(h), 3, std::vector<uint8_t>(size_t{w} * h * 3)};
  const size_t stride = (size_t{w} * 3 + 3) / 4 * 4;
  Bytes b(54 + stride * h, 0);
  b[0] = 'B', b[1] = 'M';
  le32(b, 2, uint32_t(b.size()));
  le32(b, 10, 54);
  le32(b, 14, 40);
  le32(b, 18, w);
  le32(b, 22, h);
  le16(b, 26, 1);
  le16(b, 28, 24);
  le32(b, 34, uint32_t(stride * h));
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = &b[54 + stride * (h - 1 - y)];
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t rgb[3] = {uint8_t(x / 64 * 7), uint8_t(40 + 5 * y), uint8_t(x / 1000 * 8)};
      for (int c = 0; c < 3; ++c) {
        p.pixels[(size_t{y} * w + x) * 3 + c] = rgb[c];
        row[3 * x + 2 - c] = rgb[c];
      }
    }
  }
  write_file(path, b);
  return p;
}

}  // namespace

// A picture 30,000 wide at 2x2, whose band of one MCU row does not fit the memory budget, so that
// both programs take its rows in pieces: every output of more than 8 bits holds djpeg's picture of
// sqz4's file, and every 8-bit one the picture of /TGA8 (the same reduction to 256 colours).
TEST(Unsqz4OutputsWide, ThirtyThousandColumnsAtTwoByTwoThroughEveryOutput) {
  REQUIRE_LIBJPEG();
  REQUIRE_PILLOW();
  ScratchDir dir;
  const Picture original = wide_bmp(dir.file("wide.bmp"), 30000, 40);
  RunResult r = sqz4({dir.file("wide.bmp"), dir.file("wide.jpg"), "/Z1JFIF"});
  ASSERT_EQ(r.exit_status, 18);
  ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  const Djpeg d = djpeg_decode(dir.file("wide.jpg"), dir.file("djpeg.ppm"));
  ASSERT_TRUE(d.ok) << d.messages;
  ASSERT_EQ(d.picture.width, 30000);
  EXPECT_GE(psnr(d.picture, original), 30.0);
  const struct {
    const char* option;
    const char* extension;
    int bits;
  } outputs[] = {
      {"/TGA8", "tga", 8}, {"/TGA16", "tga", 16}, {"/TGA24", "tga", 24}, {"/TGA32", "tga", 32},
      {"/BMP8", "bmp", 8}, {"/BMP24", "bmp", 24}, {"/PM8", "bmp", 8},    {"/PM24", "bmp", 24},
      {"/PCX", "pcx", 8},  {"/GIF", "gif", 8},    {"/TIF8", "tif", 8},   {"/TIF24", "tif", 24},
  };
  Picture reduced;
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.option);
    const std::string out = dir.file(std::string("out.") + o.extension);
    r = unsqz4({dir.file("wide.jpg"), out, o.option});
    ASSERT_EQ(r.exit_status, 18);
    ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    const Picture got = pillow_any_rgb(out);
    ASSERT_EQ(got.width, 30000);
    ASSERT_EQ(got.height, 40);
    if (o.bits > 8) {
      EXPECT_GE(psnr(got, d.picture), o.bits == 16 ? 30.0 : 40.0);
    } else if (reduced.pixels.empty()) {
      reduced = got;
      EXPECT_GE(psnr(got, d.picture), 20.0);
    } else {
      EXPECT_EQ(largest_difference(got, reduced), 0);
    }
  }
}
