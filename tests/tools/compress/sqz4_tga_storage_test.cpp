// sqz4 from end to end on the ways a TGA file stores its pixels: rows right to left, grey with
// alpha, colour maps ahead of the pixels, every origin and encoding of one picture, and the rows
// read ahead by threads. Each gives the bytes of the plainest file of the same picture, and what
// Pillow and libjpeg's djpeg show of the source.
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

}  // namespace

namespace {

// A TGA file of a smooth picture (pixel (x, y) counted from the top left as the picture is
// shown), stored the way its descriptor says: rows bottom up or top down, each row left to right
// or, with bit 4, right to left (as GTK and KDE write "top right" and "bottom right" files), raw
// or in run-length packets (runs of equal pixels, raw packets across row ends).
Bytes smooth_tga(uint8_t type, uint8_t depth, uint8_t descriptor, uint16_t w, uint16_t h) {
  const bool mapped = (type & 7) == 1, grey = (type & 7) == 3;
  Bytes b = tga_header(type, w, h, depth, mapped ? 1 : 0, 0, mapped ? 256 : 0, mapped ? 24 : 0,
                       descriptor);
  if (mapped)
    for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(255 - i), uint8_t(i), uint8_t(i / 2)});
  const size_t m = depth / 8;
  std::vector<Bytes> pixels;
  const bool top = descriptor & 0x20, right = descriptor & 0x10;
  for (uint32_t k = 0; k < h; ++k) {
    const uint32_t y = top ? k : h - 1 - k;
    for (uint32_t j = 0; j < w; ++j) {
      const uint32_t x = right ? w - 1 - j : j;
      uint8_t v[3];
      for (int c = 0; c < 3; ++c)
        v[c] = uint8_t(128 + 100 * std::sin(x / 11.0 + c * 2) * std::cos(y / 9.0 - c));
      if (x / 16 == 2) v[0] = v[1] = v[2] = 60;  // a flat band: runs
      Bytes p;
      if (mapped || (grey && depth == 8)) p = {v[1]};
      if (grey && depth == 16) p = {v[1], uint8_t(x * 3)};  // grey, then alpha
      if (!grey && depth == 16)
        p = {uint8_t((v[1] >> 3) << 5 | v[2] >> 3), uint8_t((v[0] >> 3) << 2 | v[1] >> 6)};
      if (depth >= 24) p = {v[2], v[1], v[0]};
      if (depth == 32) p.push_back(uint8_t(255 - x));
      pixels.push_back(p);
    }
  }
  if (type < 9) {
    for (const Bytes& p : pixels) b.insert(b.end(), p.begin(), p.begin() + m);
    return b;
  }
  for (size_t i = 0; i < pixels.size();) {
    size_t run = 1;
    while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) ++run;
    if (run >= 2) {
      b.push_back(uint8_t(0x80 | (run - 1)));
      b.insert(b.end(), pixels[i].begin(), pixels[i].end());
      i += run;
      continue;
    }
    size_t n = 1;
    while (i + n < pixels.size() && n < 128 && pixels[i + n] != pixels[i + n - 1]) ++n;
    b.push_back(uint8_t(n - 1));
    for (size_t k = 0; k < n; ++k) b.insert(b.end(), pixels[i + k].begin(), pixels[i + k].end());
    i += n;
  }
  return b;
}

}  // namespace

// Files stored right to left ("top right" and "bottom right"), raw and run-length encoded,
// colour-mapped, grey, 16, 24 and 32 bits: every output, with and without a palette, at half
// height and with threads, is the output of the same picture stored left to right, byte for
// byte (the ZUNT header keeps the origin as left to right); the JFIF file shows the picture as
// Pillow shows the source, and unsqz4 writes a TGA file whose rows run left to right.
TEST(Sqz4Tga, RowsStoredRightToLeftAreTurnedRound) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  struct Source {
    uint8_t type, depth;
  } sources[] = {{2, 24}, {10, 24}, {2, 32}, {10, 32}, {2, 16}, {10, 16},
                 {1, 8},  {9, 8},   {3, 8},  {11, 8},  {3, 16}, {11, 16}};
  const std::vector<std::vector<std::string>> options = {
      {"/Z"},      {"/ZP"}, {"/JFIF"},     {"/JTIF"}, {"/Z1JFIF"},
      {"/Z2JTIF"}, {"/MC"}, {"/ZP", "/MC"}};  // /MC: half height for 128 rows and more
  int compared = 0;
  for (const Source& src : sources) {
    for (uint8_t top : {0x00, 0x20}) {
      SCOPED_TRACE(testing::Message() << "type " << int(src.type) << ", " << int(src.depth)
                                      << " bits, " << (top ? "top" : "bottom") << " right");
      write_file(dir.file("right.tga"), smooth_tga(src.type, src.depth, top | 0x10, 96, 130));
      write_file(dir.file("left.tga"), smooth_tga(src.type, src.depth, top, 96, 130));
      const Picture want = pillow_rgb(dir.file("right.tga"));
      ASSERT_EQ(want.pixels, pillow_rgb(dir.file("left.tga")).pixels);  // Pillow turns it round
      for (const auto& o : options) {
        for (const char* threads : {"1", "4"}) {
          SCOPED_TRACE(o.back() + std::string(" threads ") + threads);
          std::vector<std::string> a = {dir.file("right.tga"), dir.file("right.out")};
          std::vector<std::string> b = {dir.file("left.tga"), dir.file("left.out")};
          a.insert(a.end(), o.begin(), o.end());
          b.insert(b.end(), o.begin(), o.end());
          ASSERT_EQ(sqz4(a, {{"SQZ4_THREADS", threads}}).exit_status, 18);
          ASSERT_EQ(sqz4(b, {{"SQZ4_THREADS", threads}}).exit_status, 18);
          const Bytes right = read_file(dir.file("right.out"));
          EXPECT_TRUE(right == read_file(dir.file("left.out")));
          if (o[0] == "/JFIF") {
            EXPECT_GT(psnr(pillow_rgb(dir.file("right.out")), want), 30.0);
          }
          if (o[0] == "/Z" || o[0] == "/ZP") {
            ASSERT_GT(right.size(), 24u);
            EXPECT_EQ(right[21] & 0x10, 0);  // the descriptor's origin
          }
          ++compared;
        }
      }
      ASSERT_EQ(sqz4({dir.file("right.tga"), dir.file("right.cmp"), "/Z"}).exit_status, 18);
      ASSERT_EQ(run_program(UNSQZ4_PATH, {dir.file("right.cmp"), dir.file("back.tga"), "/TGA24"})
                    .exit_status,
                18);
      const Bytes back = read_file(dir.file("back.tga"));
      ASSERT_GT(back.size(), 18u);
      EXPECT_EQ(back[17] & 0x10, 0);
      EXPECT_GT(psnr(pillow_rgb(dir.file("back.tga")), want), 30.0);
    }
  }
  EXPECT_EQ(compared, 12 * 2 * 8 * 2);
}

// Grey pictures with an alpha byte (type 3 or 11 of 16 bits, as GTK and Pillow write "LA"
// pictures, and the samples of other programs) are the 8-bit grey pictures of their grey bytes:
// one component, no palette with /ZP, and what Pillow shows of the source.
TEST(Sqz4Tga, GreyWithAlphaIsCodedAsGrey) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  std::vector<std::string> sources;
  for (uint8_t type : {3, 11}) {
    const std::string f = dir.file("la" + std::to_string(type) + ".tga");
    write_file(f, smooth_tga(type, 16, 0x20, 70, 50));
    sources.push_back(f);
  }
  const std::string pillow_la = dir.file("pillow_la.tga");
  ASSERT_EQ(run_program(python_with_pillow(),
                        {"-c",
                         "import sys\nfrom PIL import Image\n"
                         "im = Image.radial_gradient('L').resize((90, 60))\n"
                         "Image.merge('LA', (im, im.rotate(90))).save(sys.argv[1])\n",
                         pillow_la})
                .exit_status,
            0);
  sources.push_back(pillow_la);
  if (have_samples())
    for (const char* s : {"la.tga", "200x32_la_bl_raw.tga"})
      sources.push_back(std::string(SAMPLES_DIR) + "/tga/" + s);
  for (const std::string& src : sources) {
    SCOPED_TRACE(src);
    const Bytes head = read_file(src);
    ASSERT_EQ(head[16], 16);
    ASSERT_EQ(head[2] & 7, 3);
    ASSERT_EQ(sqz4({src, dir.file("g.jpg"), "/JFIF"}).exit_status, 18);
    const Bytes jfif = read_file(dir.file("g.jpg"));
    const uint8_t marker[] = {0xFF, 0xC0};
    const auto sof = std::search(jfif.begin(), jfif.end(), std::begin(marker), std::end(marker));
    ASSERT_LT(sof + 9, jfif.end());
    EXPECT_EQ(sof[9], 1);  // components
    EXPECT_GT(psnr(pillow_rgb(dir.file("g.jpg")), pillow_rgb(src)), 30.0);
    ASSERT_EQ(sqz4({src, dir.file("g.cmp"), "/ZP"}).exit_status, 18);
    const Bytes zunt = read_file(dir.file("g.cmp"));
    ASSERT_GT(zunt.size(), 24u);
    EXPECT_EQ(zunt[5], 0);        // no palette
    EXPECT_TRUE(zunt[6] & 0x40);  // one component
    EXPECT_EQ(zunt[20], 8);
  }
}

// A TGA file stores its colour map in whole bytes per entry, and holds one only when its colour
// map type is 1. A true-colour file with a map (or with map fields but type 0) compresses to the
// same coded data as the same pixels without any map, for the files the driver reads itself and
// for the 8-bit files that go through the reader.
TEST(Sqz4Tga, ColourMapsAheadOfThePixelsAreStepped) {
  ScratchDir dir;
  struct Case {
    const char* name;
    uint8_t type, depth, map_type;
    uint16_t map_length;
    uint8_t entry_bits;
  } cases[] = {
      {"map15", 2, 24, 1, 5, 15},      // 5 entries of 2 bytes: 10 bytes, not 9
      {"map15_odd", 2, 32, 1, 7, 15},  // 14 bytes, not 13
      {"map16", 2, 16, 1, 6, 16},      {"map24", 2, 24, 1, 3, 24},
      {"grey_map15", 3, 8, 1, 6, 15},   // through the reader
      {"unused24", 2, 24, 0, 5, 15},    // map fields without a map
      {"unused_grey", 3, 8, 0, 4, 24},  // likewise, through the reader
  };
  const uint16_t w = 37, h = 21;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t pixel_bytes = size_t{w} * h * (c.depth / 8);
    Bytes pixels(pixel_bytes);
    for (size_t i = 0; i < pixel_bytes; ++i)
      pixels[i] = uint8_t(128 + 100 * std::sin(i / 5.0) * std::cos(i / 97.0));
    Bytes mapped = tga_header(c.type, w, h, c.depth, c.map_type, 0, c.map_length, c.entry_bits);
    if (c.map_type == 1)
      for (size_t i = 0; i < size_t{c.map_length} * ((c.entry_bits + 7) / 8); ++i)
        mapped.push_back(uint8_t(0xA0 + i));
    mapped.insert(mapped.end(), pixels.begin(), pixels.end());
    Bytes plain = tga_header(c.type, w, h, c.depth);
    plain.insert(plain.end(), pixels.begin(), pixels.end());
    write_file(dir.file("mapped.tga"), mapped);
    write_file(dir.file("plain.tga"), plain);
    // Pillow, too, finds no map in a file of colour map type 0 (it cannot open true-colour files
    // that carry a map).
    if (!python_with_pillow().empty() && c.map_type == 0) {
      EXPECT_EQ(pillow_decode(dir.file("mapped.tga")).pixels,
                pillow_decode(dir.file("plain.tga")).pixels);
    }
    for (const char* option : {"/Z", "/ZP", "/JFIF", "/Z1JTIF"}) {
      SCOPED_TRACE(option);
      ASSERT_EQ(sqz4({dir.file("mapped.tga"), dir.file("mapped.out"), option}).exit_status, 18);
      ASSERT_EQ(sqz4({dir.file("plain.tga"), dir.file("plain.out"), option}).exit_status, 18);
      Bytes a = read_file(dir.file("mapped.out")), b = read_file(dir.file("plain.out"));
      ASSERT_EQ(a.size(), b.size());
      if (std::string(option).starts_with("/Z") && a[0] == 'Z' && c.depth > 8) {
        // A ZUNT header copies the colour map fields of a TGA source read from disk.
        EXPECT_EQ(get_le16(&a[9]), c.map_length);
        EXPECT_EQ(a[11], c.entry_bits);
        for (size_t i = 7; i < 12; ++i) a[i] = b[i];
      }
      EXPECT_TRUE(a == b);
    }
  }
}

namespace {

// Where the coded data of a JFIF stream starts: behind the SOS segment.
size_t jfif_header_size(const Bytes& f) {
  for (size_t i = 2; i + 4 <= f.size();) {
    const size_t end = i + 2 + (size_t{f[i + 2]} << 8 | f[i + 3]);
    if (f[i + 1] == 0xDA) return end;
    i = end;
  }
  return 0;
}

}  // namespace

// JFIF files are coded top row first whatever the source's origin and encoding: one picture stored
// top-down or bottom-up, raw or run-length encoded, gives one JFIF file, byte for byte.
TEST(Sqz4Tga, EveryOriginAndEncodingOfAPictureGivesOneJfifFile) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  ASSERT_TRUE(write_smooth_fixtures(dir.path()));
  int compared = 0;
  for (const char* picture : {"pillow_P", "pillow_L", "pillow_RGB", "pillow_RGBA", "hand_RGB16"}) {
    for (const char* option : {"/JFIF", "/Z1JFIF", "/Z2JFIF"}) {
      SCOPED_TRACE(std::string(picture) + " " + option);
      Bytes first;
      for (const char* variant : {"raw_top", "raw_bottom", "rle_top", "rle_bottom"}) {
        const std::string source = dir.file(std::string(picture) + "_" + variant + ".tga");
        ASSERT_EQ(sqz4({source, dir.file("out.jpg"), option}).exit_status, 18);
        Bytes f = read_file(dir.file("out.jpg"));
        ASSERT_GT(f.size(), 52u);
        EXPECT_EQ(f[51], '1');
        if (first.empty())
          first = f;
        else
          EXPECT_TRUE(f == first) << variant;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 60);
}

// A JFIF file written before JFIF rows went top row first (bottom row first, stamped V1.00): the
// file of the same source now differs from it only in the stamp and the order of its rows, and
// unsqz4 still turns the old file the right way up.
TEST(Sqz4Tga, JfifFilesOfBottomUpSourcesNowComeTopRowFirst) {
  REQUIRE_PILLOW();
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  const std::string source = std::string(TEST_DATA_DIR) + "/jfif_v100/bottom_up.tga";
  const std::string old_file = std::string(TEST_DATA_DIR) + "/jfif_v100/bottom_up_v100.jpg";
  const Picture want = pillow_rgb(source);
  ASSERT_EQ(sqz4({source, dir.file("new.jpg"), "/Z1JFIF"}).exit_status, 18);
  const Bytes before = read_file(old_file), now = read_file(dir.file("new.jpg"));
  const size_t header = jfif_header_size(before);
  ASSERT_GT(header, 52u);
  ASSERT_EQ(jfif_header_size(now), header);
  EXPECT_EQ(before[51], '0');
  EXPECT_EQ(now[51], '1');
  Bytes a(before.begin(), before.begin() + header), b(now.begin(), now.begin() + header);
  b[51] = '0';
  EXPECT_TRUE(a == b);  // the headers differ in the stamp only

  Djpeg old_decoded = djpeg_decode(old_file, dir.file("old.pnm"));
  Djpeg new_decoded = djpeg_decode(dir.file("new.jpg"), dir.file("new.pnm"));
  ASSERT_TRUE(old_decoded.ok && new_decoded.ok);
  // The same picture, the other way up; within the rounding of blocks that are turned over.
  std::printf("PSNR new to old turned over %.2f, new %.2f, old %.2f, old turned over %.2f dB\n",
              psnr(new_decoded.picture, flipped(old_decoded.picture)),
              psnr(new_decoded.picture, want), psnr(old_decoded.picture, want),
              psnr(flipped(old_decoded.picture), want));
  EXPECT_GT(psnr(new_decoded.picture, flipped(old_decoded.picture)), 40.0);
  EXPECT_GT(psnr(new_decoded.picture, want), 30.0);
  EXPECT_LT(psnr(old_decoded.picture, want), 20.0);  // the old file, upside down in djpeg

  for (const char* name : {"old", "new"}) {
    SCOPED_TRACE(name);
    const std::string jpeg = std::string(name) == "old" ? old_file : dir.file("new.jpg");
    RunResult r = run_program(UNSQZ4_PATH, {jpeg, dir.file(std::string(name) + ".tga"), "/TGA24"});
    ASSERT_EQ(r.exit_status, 18);
    ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  }
  const Picture old_tga = pillow_rgb(dir.file("old.tga")),
                new_tga = pillow_rgb(dir.file("new.tga"));
  std::printf("unsqz4: PSNR old %.2f, new %.2f, new to old %.2f dB\n", psnr(old_tga, want),
              psnr(new_tga, want), psnr(new_tga, old_tga));
  EXPECT_GT(psnr(old_tga, want), 30.0);
  EXPECT_GT(psnr(new_tga, old_tga), 40.0);
}

namespace {

// A smooth picture of w x h pixels of bytes bytes (grey or blue-green-red) as a TGA file: raw or
// run-length encoded (a run of eight pixels, then raw packets of up to 128, in each row), top
// row first or bottom row first.
Bytes smooth_tga_file(uint16_t w, uint16_t h, int bytes, bool rle, bool top_down) {
  const uint8_t type = uint8_t((bytes == 1 ? 3 : 2) + (rle ? 8 : 0));
  Bytes b = tga_header(type, w, h, uint8_t(8 * bytes), 0, 0, 0, 0, top_down ? 0x20 : 0);
  for (uint32_t row = 0; row < h; ++row) {
    const uint32_t y = top_down ? row : h - 1u - row;
    Bytes pixels;
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < bytes; ++c)
        pixels.push_back(uint8_t(128 + 100 * std::sin(x / (11.0 + c) + c) * std::cos(y / 13.0)));
    if (!rle) {
      b.insert(b.end(), pixels.begin(), pixels.end());
      continue;
    }
    b.push_back(0x80 | 7);  // the row's first pixel eight times
    b.insert(b.end(), pixels.begin(), pixels.begin() + bytes);
    for (uint32_t x = 8; x < w;) {
      const uint32_t n = std::min<uint32_t>(128, w - x);
      b.push_back(uint8_t(n - 1));
      b.insert(b.end(), pixels.begin() + x * bytes, pixels.begin() + (x + n) * bytes);
      x += n;
    }
  }
  return b;
}

}  // namespace

// With threads the next band's rows are read while a band is coded: every origin and encoding,
// to every container and at half height, in bands of a few rows and in larger ones, gives the
// bytes of one thread.
TEST(Sqz4Tga, ThreadsWriteTheBytesOfOneThread) {
  ScratchDir dir;
  const std::string source = dir.file("in.tga");
  for (int bytes : {1, 3}) {
    for (bool rle : {false, true}) {
      for (bool top_down : {false, true}) {
        write_file(source, smooth_tga_file(300, 262, bytes, rle, top_down));
        for (const char* option : {"/JFIF", "/Z1JFIF", "/JTIF", "/Z", "/MC"}) {
          for (const char* free_kb : {"40", "400"}) {
            SCOPED_TRACE(std::to_string(bytes) + (rle ? " rle " : " raw ") +
                         (top_down ? "top " : "bottom ") + option + " " + free_kb);
            Bytes out[2];
            for (int i = 0; i < 2; ++i) {
              const RunResult r =
                  sqz4({source, dir.file("out.bin"), option},
                       {{"SQZ4_THREADS", i == 0 ? "1" : "4"}, {"SQZ4_FREE_KB", free_kb}});
              ASSERT_EQ(r.exit_status, 18) << r.output;
              out[i] = read_file(dir.file("out.bin"));
            }
            ASSERT_GT(out[0].size(), 1000u);
            EXPECT_TRUE(out[0] == out[1]);
          }
        }
      }
    }
  }
  // A raw file cut short: its last rows (read ahead, by several threads) are missing.
  for (bool top_down : {false, true}) {
    Bytes cut = smooth_tga_file(300, 262, 3, false, top_down);
    cut.erase(cut.end() - 30000, cut.end());
    write_file(source, cut);
    for (const char* option : {"/JFIF", "/Z"}) {
      SCOPED_TRACE(std::string("cut ") + (top_down ? "top " : "bottom ") + option);
      RunResult r[2];
      for (int i = 0; i < 2; ++i) {
        std::filesystem::remove(dir.file("out.bin"));
        r[i] = sqz4({source, dir.file("out.bin"), option},
                    {{"SQZ4_THREADS", i == 0 ? "1" : "4"}, {"SQZ4_FREE_KB", "40"}});
        EXPECT_FALSE(file_exists(dir.file("out.bin")));
      }
      EXPECT_NE(r[0].output.find("ERROR -7 COMPRESSING"), std::string::npos) << r[0].output;
      EXPECT_EQ(r[1].exit_status, r[0].exit_status);
      EXPECT_EQ(r[1].output, r[0].output);
    }
  }
}
