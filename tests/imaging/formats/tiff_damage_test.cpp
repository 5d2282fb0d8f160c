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

namespace {

// An 8-bit grey picture of 20 x 10 in five uncompressed strips of two rows.
TiffBuilder grey_strips() {
  TiffBuilder t = picture(20, 10, 1, 8, 1);
  t.add(278, 3, {2}).add(279, 4, {});
  t.strips = strips_of(20, 10, 2);
  return t;
}

// The rows of a loaded grey record, top row first.
std::vector<Bytes> grey_rows(ImageRecord& r) {
  std::vector<Bytes> rows;
  for (int32_t y = 0; y < r.height; ++y) {
    Bytes line(r.bytes_per_line);
    EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    line.resize(r.width);
    rows.push_back(line);
  }
  return rows;
}

Bytes stored_row(uint32_t y, uint32_t w = 20) {
  Bytes row;
  for (uint32_t i = 0; i < w; ++i) row.push_back(pixel_byte(i, y));
  return row;
}

}  // namespace

// Strips that lie outside the file, that the tables lack, that end early or whose LZW data is
// corrupt give black from where their data fails, and a note; the rows of the other strips are
// as stored. Such a picture is decoded into storage, not left in the file.
TEST(TiffReader, DamagedStripsGiveBlackRowsAndANote) {
  ScratchDir dir;
  // Where the StripOffsets entry (the sixth) and its table lie in grey_strips' file.
  const size_t entry = 10 + 12 * 5;
  auto table = [&](const Bytes& f) { return size_t{get_le32(&f[entry + 8])}; };
  struct Case {
    const char* what;
    Bytes file;
    std::vector<uint32_t> black;  // rows black from their first byte
    const char* note;
  };
  std::vector<Case> cases;
  Bytes past = grey_strips().build();
  le32(past, table(past) + 4 * 3, 0x7FFFFFF0);
  cases.push_back({"a strip offset past the end",
                   past,
                   {6, 7},
                   "a TIFF strip lies outside the file; its rows are black"});
  Bytes short_table = grey_strips().build();
  le32(short_table, entry + 4, 3);
  cases.push_back({"three strip offsets for five strips",
                   short_table,
                   {6, 7, 8, 9},
                   "the TIFF strip table lacks strips; their rows are black"});
  Bytes cut = grey_strips().build();
  cut.resize(cut.size() - 30);  // 10 bytes of the last strip's 40 are left
  cases.push_back({"the file cut in the last strip",
                   cut,
                   {9},
                   "TIFF strip data ends early; the rest is black"});
  TiffBuilder lzw = grey_strips();
  lzw.entries[3].values = {5};
  lzw.strips = coded(lzw.strips, Coding::lzw, 20, 1);
  lzw.strips[2] = {0x80, 0x00, 0x32, 0x00};  // clear, the root 0, then 400: no such code yet
  cases.push_back({"corrupt LZW data",
                   lzw.build(),
                   {4, 5},
                   "TIFF strip data is corrupt; the rest of the strip is black"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("d.tif"), c.file);
    ImageRecord r;
    DamageNote damage;
    ASSERT_EQ(open_tiff_for_compression(dir.file("d.tif"), r, services(), &damage), st::ok);
    EXPECT_FALSE(r.flags & image_flag::source_file);
    EXPECT_STREQ(damage.what(), c.note);
    const std::vector<Bytes> rows = grey_rows(r);
    for (uint32_t y = 0; y < 10; ++y) {
      Bytes want = stored_row(y);
      if (std::count(c.black.begin(), c.black.end(), y)) want.assign(20, 0);
      if (y == 8 && c.black == std::vector<uint32_t>{9})
        std::fill(want.begin() + 10, want.end(), 0);  // the cut falls inside row 8
      EXPECT_EQ(rows[y], want) << "row " << y;
    }
  }
}

// Layouts outside the reader are refused with their status before any storage is taken; so is
// a picture larger than its file could hold.
TEST(TiffReader, RefusesWhatItCannotRead) {
  ScratchDir dir;
  auto grey = [] { return grey_strips(); };
  auto with = [&](uint16_t tag, uint16_t type, std::vector<uint32_t> v) {
    TiffBuilder t = grey();
    for (auto& e : t.entries)
      if (e.tag == tag) {
        e.type = type;
        e.values = v;
        return t;
      }
    t.add(tag, type, std::move(v));
    return t;
  };
  TiffBuilder mixed = picture(20, 10, 3, 8, 2);
  mixed.entries[2].values = {5, 6, 5};
  TiffBuilder planar_ycbcr = picture(20, 10, 3, 8, 6);
  planar_ycbcr.add(284, 3, {2});
  TiffBuilder huge = picture(60000, 60000, 1, 8, 1);
  huge.strips = {Bytes(100, 7)};
  TiffBuilder huge_lzw = huge;
  huge_lzw.entries[3].values = {5};
  // The colour map's entry is the tenth; its values moved past the end of the file.
  Bytes map_outside = with(262, 3, {3}).add(320, 3, std::vector<uint32_t>(768, 1)).build();
  le32(map_outside, 10 + 12 * 9 + 8, 0x7FFFFF00);
  Bytes no_offsets = grey().build();
  le32(no_offsets, 10 + 12 * 5 + 4, 0);  // the StripOffsets entry counts no values
  const struct {
    const char* what;
    Bytes file;
    Status status;
  } cases[] = {
      {"tiles", with(322, 3, {16}).build(), st::bad_file},
      {"floating-point samples", with(339, 3, {3}).build(), st::bad_file},
      {"samples of 5, 6 and 5 bits", mixed.build(), st::bad_file},
      {"YCbCr in planes", planar_ycbcr.build(), st::bad_file},
      {"a palette without its colour map", with(262, 3, {3}).build(), st::bad_file},
      {"a colour map past the end of the file", map_outside, st::short_read},
      {"a colour map of LONGs", with(262, 3, {3}).add(320, 4, std::vector<uint32_t>(768)).build(),
       st::bad_file},
      {"width 0", with(256, 3, {0}).build(), st::bad_source_geometry},
      {"height 0", with(257, 3, {0}).build(), st::bad_source_geometry},
      {"width 70000", with(256, 4, {70000}).build(), st::bad_file},
      {"no strip offsets", no_offsets, st::bad_file},
      {"JPEG compression", with(259, 3, {7}).build(), st::bad_tiff_compression},
      {"Deflate", with(259, 3, {8}).build(), st::bad_tiff_compression},
      {"a picture larger than its file", huge.build(), st::short_read},
      {"an LZW picture larger than its file could decode to", huge_lzw.build(), st::short_read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("r.tif"), c.file);
    ImageRecord r;
    EXPECT_EQ(read(dir.file("r.tif"), r), c.status);
    EXPECT_FALSE(holds_store(r));
  }
}

// A colour map of more than 256 entries fills the 256 slots with its first entries, each the
// high byte of its 16-bit values; rows that run from the bottom (Orientation 4) are line 0 at
// the bottom, as libtiff shows them.
TEST(TiffReader, LargeColourMapsAndRowsFromTheBottom) {
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  TiffBuilder t = grey_strips();
  t.entries[4].values = {3};
  std::vector<uint32_t> map(3 * 300);
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < 300; ++i) map[c * 300 + i] = ((i * 3 + c * 80) % 256) << 8 | 0x55;
  t.add(320, 3, map);
  write_file(dir.file("m.tif"), t.build());
  ImageRecord r;
  ASSERT_EQ(read(dir.file("m.tif"), r), st::ok);
  EXPECT_EQ(r.palette_count, 256);
  for (uint32_t i = 0; i < 256; ++i)
    for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(r.palette[3 * i + c], (i * 3 + c * 80) % 256);

  TiffBuilder rgb = layout(37, 23, 3, 2, Coding::lzw, 5, false, true);
  rgb.add(274, 3, {4});
  write_file(dir.file("o.tif"), rgb.build());
  ImageRecord flipped;
  ASSERT_EQ(read(dir.file("o.tif"), flipped), st::ok);
  EXPECT_EQ(flipped.orientation, 0);
  EXPECT_EQ(
      largest_difference(record_rgb(flipped), libtiff_rgb(dir.file("o.tif"), dir.file("rgb.tif"))),
      0);
}
