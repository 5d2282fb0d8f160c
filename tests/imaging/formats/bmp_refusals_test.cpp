#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "imaging/base/byte_order.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/format_support.h"
#include "imaging/store/image_store.h"
#include "tests/imaging/formats/bmp_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_record.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/record_pixels.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"
#include "tests/support/stream_rows.h"

namespace {

// A Windows BMP with a 40-byte header, a palette of `colours` entries (entry i grey i) and the
// pixel data after it.
Bytes bmp_file(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t colours,
               const Bytes& pixels, uint32_t colours_used = 0) {
  Bytes b(54, 0);
  b[0] = 'B', b[1] = 'M';
  le32(b, 10, 54 + 4 * colours);
  le32(b, 14, 40);
  le32(b, 18, static_cast<uint32_t>(w));
  le32(b, 22, static_cast<uint32_t>(h));
  le16(b, 26, 1);
  le16(b, 28, bits);
  le32(b, 30, compression);
  le32(b, 46, colours_used);
  for (uint32_t i = 0; i < colours; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  b.insert(b.end(), pixels.begin(), pixels.end());
  le32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

template <typename F>
Bytes changed(Bytes b, F change) {
  change(b);
  return b;
}

}  // namespace

TEST(BmpReader, HostileHeadersGiveTheirStatus) {
  ScratchDir dir;
  auto status_of = [&](const Bytes& bytes) {
    write_file(dir.file("h.bmp"), bytes);
    ImageRecord r;
    return read(dir.file("h.bmp"), r);
  };
  const Bytes good = bmp_file(2, 2, 8, 0, 4, {1, 2, 0, 0, 3, 0, 0, 0});
  ASSERT_EQ(status_of(good), st::ok);
  const Bytes rle = bmp_file(2, 2, 8, 1, 4, {2, 1, 0, 0, 2, 3, 0, 1});
  ASSERT_EQ(status_of(rle), st::ok);
  struct Case {
    const char* what;
    Bytes file;
    Status want;
  } cases[] = {
      {"short file header", Bytes(good.begin(), good.begin() + 10), st::bad_file},
      {"no BM", changed(good, [](Bytes& b) { b[1] = 'A'; }), st::bad_file},
      {"short information header", Bytes(good.begin(), good.begin() + 40), st::bad_file},
      {"header size 8", changed(good, [](Bytes& b) { le32(b, 14, 8); }), st::bad_file},
      {"header size 13", changed(good, [](Bytes& b) { le32(b, 14, 13); }), st::bad_file},
      {"header past the pixels", changed(good, [](Bytes& b) { le32(b, 14, 4000); }), st::bad_file},
      {"width 0", bmp_file(0, 2, 8, 0, 4, Bytes(8)), st::bad_source_geometry},
      {"negative width", bmp_file(-2, 2, 8, 0, 4, Bytes(8)), st::bad_file},
      {"width 65536", bmp_file(65536, 1, 8, 0, 4, Bytes(8)), st::bad_file},
      {"height 0", bmp_file(2, 0, 8, 0, 4, Bytes(8)), st::bad_source_geometry},
      {"height 65536", bmp_file(2, 65536, 8, 0, 4, Bytes(8)), st::bad_file},
      {"height -65536", bmp_file(2, -65536, 8, 0, 4, Bytes(8)), st::bad_file},
      {"height -2^31", bmp_file(2, INT32_MIN, 8, 0, 4, Bytes(8)), st::bad_file},
      {"two planes", changed(good, [](Bytes& b) { le16(b, 26, 2); }), st::bad_file},
      {"3 bits", changed(good, [](Bytes& b) { le16(b, 28, 3); }), st::bad_file},
      {"64 bits", changed(good, [](Bytes& b) { le16(b, 28, 64); }), st::bad_file},
      {"JPEG", changed(good, [](Bytes& b) { le32(b, 30, 4); }), st::bad_file},
      {"PNG", changed(good, [](Bytes& b) { le32(b, 30, 5); }), st::bad_file},
      {"alpha bit fields", changed(good, [](Bytes& b) { le32(b, 30, 6); }), st::bad_file},
      {"compression 0x10000", changed(good, [](Bytes& b) { le32(b, 30, 0x10000); }), st::bad_file},
      {"RLE8 of 4 bits", changed(rle, [](Bytes& b) { le16(b, 28, 4); }), st::bad_file},
      {"RLE4 of 8 bits", changed(rle, [](Bytes& b) { le32(b, 30, 2); }), st::bad_file},
      {"RLE top down", changed(rle, [](Bytes& b) { le32(b, 22, uint32_t(-2)); }), st::bad_file},
      {"bit fields of 8 bits", changed(good, [](Bytes& b) { le32(b, 30, 3); }), st::bad_file},
      {"bit fields of 24 bits", bmp_file(1, 1, 24, 3, 3, {1, 2, 3, 0}), st::bad_file},
      {"bit fields with a mask of 0", bmp_file(1, 1, 16, 3, 3, {1, 2, 3, 0}), st::bad_file},
      // Pixels far behind: the 256 entries of the palette before them run past the file's end.
      {"pixels past the end", changed(good, [](Bytes& b) { le32(b, 10, 5000); }), st::short_read},
      {"24-bit pixels past the end",
       changed(bmp_file(1, 1, 24, 0, 0, {1, 2, 3, 0}), [](Bytes& b) { le32(b, 10, 5000); }),
       st::bad_file},
      {"pixels inside the headers", changed(good, [](Bytes& b) { le32(b, 10, 30); }), st::bad_file},
      {"a row short", Bytes(good.begin(), good.end() - 5), st::short_read},
      // The file ends inside the palette: the pixels' offset lies past its end too.
      {"a palette the file cannot hold", Bytes(good.begin(), good.begin() + 54 + 10),
       st::short_read},
      {"a palette the file cannot hold, pixels behind it",
       changed(Bytes(good.begin(), good.begin() + 54 + 10), [](Bytes& b) { le32(b, 10, 2000); }),
       st::short_read},
      // 2,000 rows cannot be reached by 8 bytes of run-length data.
      {"run-length data that cannot reach every row",
       changed(rle, [](Bytes& b) { le32(b, 22, 2000); }), st::short_read},
  };
  for (const Case& c : cases) EXPECT_EQ(status_of(c.file), c.want) << c.what;
  ImageRecord r;
  EXPECT_EQ(read("", r), st::no_file_name);
  EXPECT_EQ(read(dir.file("missing.bmp"), r), st::cannot_open);
}

namespace {

// A 16- or 32-bit BMP of one row of pixel words behind a 40-byte header and its masks (three
// for compression 3, four for compression 6).
Bytes masked_bmp(uint16_t bits, uint32_t compression, const std::vector<uint32_t>& masks,
                 const std::vector<uint32_t>& words) {
  Bytes pixels;
  for (uint32_t v : words)
    for (int k = 0; k < bits / 8; ++k) pixels.push_back(static_cast<uint8_t>(v >> (8 * k)));
  pixels.resize((pixels.size() + 3) / 4 * 4);
  Bytes b = bmp_file(static_cast<int32_t>(words.size()), 1, bits, compression, 0, {});
  for (uint32_t m : masks)
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(m >> (8 * k)));
  le32(b, 10, static_cast<uint32_t>(b.size()));
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

}  // namespace

// Masks of one run of bits each, of any width and place, load as blue, green, red with each
// channel scaled to the full 8 bits (alpha, from its own mask, dropped); masks with gaps, that
// overlap, that reach past the pixel or are 0 are refused.
TEST(BmpReader, MasksOfOneRunOfBits) {
  ScratchDir dir;
  struct Case {
    const char* what;
    Bytes file;
    Status status;
    Bytes rgb;  // the pixels, red, green, blue
  } cases[] = {
      {"4-4-4 with alpha",
       masked_bmp(16, 3, {0x0F00, 0x00F0, 0x000F}, {0xF0F0, 0x1234, 0x0F80}),
       st::ok,
       {0, 255, 0, 34, 51, 68, 255, 136, 0}},
      {"2-3-1",
       masked_bmp(16, 3, {0x30, 0x0E, 0x01}, {0x3F, 0x15, 0x00}),
       st::ok,
       {255, 255, 255, 85, 73, 255, 0, 0, 0}},
      {"10-10-10 with alpha of its own",
       masked_bmp(32, 6, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
                  {0xFFFFFFFF, 0x20080200, 0x00000000}),
       st::ok,
       {255, 255, 255, 128, 128, 128, 0, 0, 0}},
      {"a mask with a gap", masked_bmp(16, 3, {0x0F0F, 0x00F0, 0x3000}, {0}), st::bad_file, {}},
      {"overlapping masks", masked_bmp(16, 3, {0x0FF0, 0x00F0, 0x000F}, {0}), st::bad_file, {}},
      {"a mask past 16 bits", masked_bmp(16, 3, {0x1F0000, 0x03E0, 0x001F}, {0}), st::bad_file, {}},
      {"a mask of 0", masked_bmp(32, 3, {0xFF0000, 0, 0xFF}, {0}), st::bad_file, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("m.bmp"), c.file);
    ImageRecord r;
    ASSERT_EQ(read(dir.file("m.bmp"), r), c.status);
    if (c.status != st::ok) continue;
    EXPECT_EQ(r.bits_per_pixel, 24);
    EXPECT_EQ(record_rgb(r).pixels, c.rgb);
  }
}

TEST(BmpReader, PaletteEntriesAsTheFileHoldsThem) {
  ScratchDir dir;
  auto load = [&](const Bytes& bytes, ImageRecord& r, DamageNote* damage = nullptr) {
    write_file(dir.file("p.bmp"), bytes);
    return read(dir.file("p.bmp"), r, damage);
  };
  {  // colours used 3 of 8 bits: three entries, the pixels right after them
    ImageRecord r;
    ASSERT_EQ(load(bmp_file(2, 1, 8, 0, 3, {2, 1, 0, 0}, 3), r), st::ok);
    EXPECT_EQ(r.palette_count, 3);
    EXPECT_EQ(stored_lines(r, 2), (Bytes{2, 1}));
    EXPECT_EQ(r.palette[3 * 2], 2);
  }
  {  // colours used past 2^bits: 2^bits entries
    ImageRecord r;
    ASSERT_EQ(load(bmp_file(2, 1, 1, 0, 2, {0x40, 0, 0, 0}, 300), r), st::ok);
    EXPECT_EQ(r.palette_count, 2);
    EXPECT_EQ(stored_lines(r, 1), (Bytes{0x40}));
  }
  {  // a palette with room for two entries before the pixels: the rest is black
    ImageRecord r;
    ASSERT_EQ(load(bmp_file(2, 1, 8, 0, 2, {1, 1, 0, 0}), r), st::ok);
    EXPECT_EQ(r.palette_count, 2);
    EXPECT_EQ(Bytes(r.palette, r.palette + 9), (Bytes{0, 0, 0, 1, 1, 1, 0, 0, 0}));
  }
  {  // no room at all: a black picture, and the reader says so
    ImageRecord r;
    DamageNote damage;
    ASSERT_EQ(load(bmp_file(2, 1, 8, 0, 0, {1, 1, 0, 0}), r, &damage), st::ok);
    EXPECT_EQ(r.palette_count, 0);
    EXPECT_TRUE(damage.any());
  }
  {  // the OS/2 core header: 3-byte entries right after its 12 bytes
    Bytes b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 12, 0, 0, 0, 2, 0, 1, 0, 1, 0, 1, 0};
    b.insert(b.end(), {10, 20, 30, 40, 50, 60, 0x80, 0, 0, 0});
    ImageRecord r;
    ASSERT_EQ(load(b, r), st::ok);
    EXPECT_EQ(r.palette_count, 2);
    EXPECT_EQ(Bytes(r.palette, r.palette + 6), (Bytes{30, 20, 10, 60, 50, 40}));
    EXPECT_EQ(stored_lines(r, 1), (Bytes{0x80}));
  }
}

// The damaged samples and the fuzzers' findings: refused with a status, or loaded into a record
// of the header's size whose every line can be read.
TEST(BmpReader, DamagedSamplesAreRefusedOrBounded) {
  REQUIRE_SAMPLES();
  int bounded = 0;
  std::vector<std::string> damaged = list_files(std::string(SAMPLES_DIR) + "/bmp/bad");
  for (const std::string& f : list_files(std::string(FUZZ_REGRESSIONS_DIR) + "/bmp_fuzz"))
    damaged.push_back(f);
  for (const std::string& f : damaged) {
    SCOPED_TRACE(f);
    for (uint16_t preference : {memory_preference::extended, memory_preference::source_file}) {
      ImageRecord r;
      DamageNote damage;
      Status s = read(f, r, &damage, preference);
      if (s != st::ok) continue;
      EXPECT_EQ(r.image_size, uint64_t{r.bytes_per_line} * r.height);
      EXPECT_TRUE(every_line_reads(r));
      ++bounded;
    }
  }
  EXPECT_GT(bounded, 0);
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/bmp/unsupported")) {
    ImageRecord r;
    EXPECT_EQ(read(f, r), st::bad_file) << f;
  }
  // Run-length data with runs past the row ends and data that ends early: bounded, and said.
  for (const char* name : {"bad/pillow_hopper_rle8_row_overflow.bmp", "bad/rle_overflow.bmp"}) {
    ImageRecord r;
    DamageNote damage;
    EXPECT_EQ(read(sample(name), r, &damage), st::ok) << name;
    EXPECT_TRUE(damage.any()) << name;
  }
}
