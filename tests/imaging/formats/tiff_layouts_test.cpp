#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "imaging/base/byte_order.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/tiff.h"
#include "imaging/store/image_store.h"
#include "tests/imaging/formats/tiff_read_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/netpbm.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/record_pixels.h"
#include "tests/support/samples.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

// Layouts made here in both byte orders, each read as libtiff and Pillow read it: strip tables
// of SHORTs inside their entries and at an offset, many strips and one without RowsPerStrip or
// StripByteCounts, RGB and RGBA in planes of their own under every compression, predictor 2 in
// chunky and planar files.
TEST(TiffReader, LayoutsLoadAsThePeersReadThem) {
  REQUIRE_PILLOW();
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  struct Case {
    const char* what;
    uint16_t samples, photometric;
    Coding coding;
    uint32_t rows_per_strip;
    bool planes;
    uint16_t table_type;  // of StripOffsets and StripByteCounts
    bool drop_rows_per_strip = false, drop_counts = false;
  } cases[] = {
      {"grey, two SHORT strips inside their entries", 1, 1, Coding::none, 12, false, 3},
      {"grey, many SHORT strips at an offset", 1, 1, Coding::none, 2, false, 3},
      {"grey without RowsPerStrip and StripByteCounts", 1, 1, Coding::none, 23, false, 4, true,
       true},
      {"RGB, PackBits", 3, 2, Coding::packbits, 5, false, 4},
      {"RGB, LZW with predictor", 3, 2, Coding::lzw_predictor, 7, false, 3},
      {"RGBA, LZW", 4, 2, Coding::lzw, 3, false, 4},
      {"RGB in planes, uncompressed", 3, 2, Coding::none, 9, true, 4},
      {"RGB in planes, PackBits", 3, 2, Coding::packbits, 4, true, 3},
      {"RGBA in planes, LZW with predictor", 4, 2, Coding::lzw_predictor, 10, true, 4},
      {"grey with alpha in planes, LZW", 2, 1, Coding::lzw, 23, true, 4},
  };
  int by_pillow = 0;
  for (const Case& c : cases) {
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (big_endian ? " MM" : " II"));
      TiffBuilder t = layout(37, 23, c.samples, c.photometric, c.coding, c.rows_per_strip, c.planes,
                             big_endian);
      // Associated alpha, whose colours libtiff gives as they are stored.
      if (c.samples == 4 || c.samples == 2) t.add(338, 3, {1});
      for (auto& e : t.entries)
        if (e.tag == 273 || e.tag == 279) e.type = c.table_type;
      std::erase_if(t.entries, [&](const TiffBuilder::Entry& e) {
        return (c.drop_rows_per_strip && e.tag == 278) || (c.drop_counts && e.tag == 279);
      });
      const std::string path = dir.file("t.tif");
      write_file(path, t.build());
      ImageRecord r;
      DamageNote damage;
      ASSERT_EQ(read(path, r, &damage), st::ok);
      EXPECT_FALSE(damage.any()) << damage.what();
      const Picture ours = record_rgb(r), libtiff = libtiff_rgb(path, dir.file("rgb.tif"));
      const Picture pillow = pillow_source_rgb(path);
      EXPECT_EQ(largest_difference(ours, libtiff), 0);
      // Pillow 9.4 misreads the files in planes with alpha (it reads neither of those above
      // as libtiff does); the others it reads as libtiff does, and as this reader does.
      if (largest_difference(pillow, libtiff) == 0) {
        ++by_pillow;
      } else {
        EXPECT_TRUE(c.planes && c.samples % 2 == 0);
      }
    }
  }
  EXPECT_EQ(by_pillow, 16);
}

// Layouts that camera, scanner and conversion programs write: an LZW strip whose writer sends no
// clear code once the table is full, 16-bit samples in planes (each sample's high byte is
// loaded), and two extra samples (associated alpha and an unspecified one) dropped in both
// planar configurations; both byte orders, read as libtiff reads them (16-bit samples within 1,
// libtiff rounds them to 8 bits its own way), and as Pillow reads them where Pillow agrees
// with libtiff.
TEST(TiffReader, FullLzwTablesSixteenBitPlanesAndExtraSamples) {
  REQUIRE_PILLOW();
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  struct Case {
    const char* what;
    uint32_t w, h;
    uint16_t samples, photometric, bits;
    Coding coding;
    uint32_t rows_per_strip;
    bool planes;
    std::vector<uint32_t> extra;  // ExtraSamples
  } cases[] = {
      {"grey, one LZW strip that fills the table",
       300,
       200,
       1,
       1,
       8,
       Coding::lzw_full_predictor,
       200,
       false,
       {}},
      {"RGB, LZW that fills the table",
       120,
       90,
       3,
       2,
       8,
       Coding::lzw_full_predictor,
       90,
       false,
       {}},
      {"RGB 16-bit in planes, uncompressed", 37, 23, 3, 2, 16, Coding::none, 9, true, {}},
      {"RGB 16-bit in planes, LZW", 37, 23, 3, 2, 16, Coding::lzw, 23, true, {}},
      {"RGB 16-bit in planes, LZW with predictor",
       37,
       23,
       3,
       2,
       16,
       Coding::lzw_predictor,
       5,
       true,
       {}},
      {"RGB 16-bit chunky, LZW with predictor",
       37,
       23,
       3,
       2,
       16,
       Coding::lzw_predictor,
       5,
       false,
       {}},
      {"RGB with two extra samples", 37, 23, 5, 2, 8, Coding::lzw, 7, false, {1, 0}},
      {"RGB with two extra samples in planes", 37, 23, 5, 2, 8, Coding::packbits, 7, true, {1, 0}},
      {"RGB 16-bit with two extra samples",
       37,
       23,
       5,
       2,
       16,
       Coding::lzw_predictor,
       7,
       false,
       {1, 0}},
      {"RGB 16-bit with two extra samples in planes",
       37,
       23,
       5,
       2,
       16,
       Coding::none,
       23,
       true,
       {1, 0}},
      {"grey with three extra samples", 37, 23, 4, 1, 8, Coding::none, 7, false, {1, 0, 0}},
      {"grey with two extra samples in planes", 37, 23, 3, 1, 8, Coding::lzw, 7, true, {1, 0}},
  };
  int by_pillow = 0;
  for (const Case& c : cases) {
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (big_endian ? " MM" : " II"));
      TiffBuilder t = layout(c.w, c.h, c.samples, c.photometric, c.coding, c.rows_per_strip,
                             c.planes, big_endian, c.bits);
      if (!c.extra.empty()) t.add(338, 3, c.extra);
      if (c.coding == Coding::lzw_full_predictor) {
        // A smooth picture with noise, as a camera gives it: the table fills, so a writer that
        // clears it writes other bytes.
        std::vector<Bytes> rows = strips_of(c.w * c.samples, c.h, c.rows_per_strip);
        uint32_t noise = 12345;
        for (Bytes& strip : rows)
          for (uint8_t& v : strip) {
            noise = noise * 1103515245 + 12345;
            v = static_cast<uint8_t>(v / 4 + (noise >> 24) % 9);
          }
        t.strips = coded(rows, c.coding, c.w * c.samples, c.samples);
        ASSERT_NE(coded(rows, Coding::lzw_predictor, c.w * c.samples, c.samples), t.strips);
      }
      const std::string path = dir.file("t.tif");
      write_file(path, t.build());
      ImageRecord r;
      DamageNote damage;
      ASSERT_EQ(read(path, r, &damage), st::ok);
      EXPECT_FALSE(damage.any()) << damage.what();
      const Picture ours = record_rgb(r), libtiff = libtiff_rgb(path, dir.file("rgb.tif"));
      ASSERT_EQ(libtiff.width, int(c.w));
      EXPECT_LE(largest_difference(ours, libtiff), c.bits == 16 ? 1 : 0);
      const Picture pillow = pillow_source_rgb(path);
      if (pillow.width > 0 && largest_difference(pillow, libtiff) <= 1) {
        EXPECT_EQ(largest_difference(ours, pillow), 0);
        ++by_pillow;
      }
    }
  }
  EXPECT_GE(by_pillow, 8);
}

// YCbCr pictures of every subsampling, of a size that leaves data units partly outside the
// picture, with TIFF 6.0's reference codes or the file's own, and the file's own luma weights:
// within 1 of what libtiff converts them to (2 with the file's reference codes, where libtiff
// truncates the scaled Y, Cb and Cr that this reader rounds).
TEST(TiffReader, YcbcrAsLibtiffConvertsIt) {
  REQUIRE_LIBTIFF_TOOLS();
  REQUIRE_PILLOW();
  ScratchDir dir;
  struct Case {
    uint8_t h, v;
    Coding coding;
    std::vector<uint32_t> reference;     // rationals: numerator, denominator pairs
    std::vector<uint32_t> coefficients;  // likewise
    int within = 1;
  } cases[] = {
      {1, 1, Coding::none, {}, {}},
      {2, 1, Coding::none, {}, {}},
      {2, 2, Coding::lzw, {}, {}},
      {4, 2, Coding::packbits, {}, {}},
      {4, 4, Coding::none, {}, {}},
      {2, 2, Coding::none, {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1}, {}, 2},
      {2, 1, Coding::lzw, {}, {2126, 10000, 7152, 10000, 722, 10000}},
  };
  const uint32_t w = 13, h = 9;
  for (const Case& c : cases) {
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(c.h) << "x" << int(c.v) << " "
                                      << compression_of(c.coding) << (big_endian ? " MM" : ""));
      const uint32_t units = (w + c.h - 1) / c.h, unit_bytes = c.h * c.v + 2u;
      const uint32_t rows_per_strip = 4;  // a multiple of every v
      TiffBuilder t = picture(w, h, 3, 8, 6, big_endian);
      t.entries[3].values = {compression_of(c.coding)};
      t.add(278, 3, {rows_per_strip}).add(279, 4, {}).add(530, 3, {c.h, c.v});
      if (!c.coefficients.empty()) t.add(529, 5, c.coefficients);
      if (!c.reference.empty()) t.add(532, 5, c.reference);
      std::vector<Bytes> strips;
      for (uint32_t y = 0; y < h; y += c.v) {
        if (y % rows_per_strip == 0) strips.emplace_back();
        for (uint32_t i = 0; i < units * unit_bytes; ++i)
          strips.back().push_back(static_cast<uint8_t>(i % unit_bytes < c.h * c.v
                                                           ? 40 + pixel_byte(i, y) % 180
                                                           : 128 + pixel_byte(i, y) % 90 - 45));
      }
      t.strips = coded(strips, c.coding, units * unit_bytes, 1);
      const std::string path = dir.file("y.tif");
      write_file(path, t.build());
      ImageRecord r;
      DamageNote damage;
      ASSERT_EQ(read(path, r, &damage), st::ok);
      EXPECT_FALSE(damage.any()) << damage.what();
      EXPECT_EQ(r.bits_per_pixel, 24);
      const Picture ours = record_rgb(r), libtiff = libtiff_rgb(path, dir.file("rgb.tif"));
      ASSERT_EQ(libtiff.width, int(w));
      EXPECT_LE(largest_difference(ours, libtiff), c.within);
      // Pillow reads these through libtiff's conversion, where it reads them.
      const Picture pillow = pillow_source_rgb(path);
      if (pillow.width > 0) {
        EXPECT_LE(largest_difference(ours, pillow), c.within);
      }
    }
  }
}
