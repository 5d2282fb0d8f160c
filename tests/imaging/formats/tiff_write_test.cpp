/*
 * Checks the two ways of writing a TIFF: write_tiff, which saves a whole ImageRecord, and
 * TiffStreamWriter, which takes rows in pieces. Files go to a scratch directory and are read back
 * by Pillow, ImageMagick and libtiff, or byte by byte where the layout itself matters. The strip
 * sizes are also checked on their own through plan_tiff_strips. A stream writer needs start, then
 * write_rows, then finish; the last test breaks that order, stops half-way and passes sizes that
 * must be refused.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/base/byte_order.h"
#include "imaging/formats/tiff.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/memory_record.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/pillow_tiff.h"
#include "tests/support/record_pixels.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"
#include "tests/support/stream_rows.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sets every palette slot of a record to a grey level: slot i = (8 + i) & 0xF8, the levels of a
// palette that is grey but not the identity ramp.
void make_grey_palette(ImageRecord& r) {
  // Eight slots share a level: slots 0 to 7 give 8, and slots 240 to 247 give 248. From slot 248
  // on the sum passes 255 and the mask leaves 0, so an index written in place of its level shows
  // up as a wrong pixel.
  for (int i = 0; i < 256; ++i)
    r.palette[3 * i] = r.palette[3 * i + 1] = r.palette[3 * i + 2] = uint8_t((8 + i) & 0xF8);
}

// Pillow, ImageMagick and libtiff read the file as the picture, and libtiff has nothing to say
// about it. ImageMagick scales colour map values by 65535, so a map entry of 255 x 256 reads as
// 254: colour maps are compared within one level.
void expect_peers_read(const std::string& path, const Picture& want, const ScratchDir& dir,
                       bool colour_map) {
  EXPECT_EQ(tiffinfo_complaints(path), "");
  Picture pillow = pillow_any_rgb(path);
  EXPECT_EQ(pillow.pixels, want.pixels) << "Pillow";
  Picture libtiff = libtiff_rgb(path, dir.file("rgba.tif"));
  EXPECT_EQ(libtiff.pixels, want.pixels) << "tiff2rgba";
  Picture magick = magick_rgb(path, dir.file("m.ppm"));
  // The loop below indexes both pictures, so a size difference has to stop here. The assertion
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(magick.pixels.size(), want.pixels.size()) << "ImageMagick";
  int worst = 0;
  for (size_t i = 0; i < want.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(magick.pixels[i]) - int(want.pixels[i])));
  // Pillow and libtiff must match exactly in either case; only ImageMagick gets the one level of
  // tolerance, and only with a colour map.
  EXPECT_LE(worst, colour_map ? 1 : 0) << "ImageMagick";
}

}  // namespace

// The expected rows per strip are 8191 / row_bytes rounded down, but at least 1. For 300-byte rows
// that is 27, so 50 rows make a strip of 8,100 bytes and one of 23 rows, 6,900 bytes.
TEST(TiffStripPlan, RowsPerStripStayBelow8192Bytes) {
  struct Case {
    uint32_t row_bytes, height, rows_per_strip, strip_count, strip_bytes, last;
  } cases[] = {
      {300, 50, 27, 2, 8100, 6900},    // /TIF24 of 100 x 50
      {640, 24, 12, 2, 7680, 7680},    // /TIF8 of 640 wide
      {640, 5, 12, 1, 7680, 3200},     // fewer rows than a strip holds: RowsPerStrip stays 12
      {8191, 3, 1, 3, 8191, 8191},     // one row a strip from 8,191 bytes on
      {12000, 2, 1, 2, 12000, 12000},  // rows longer than a strip
      {1, 20000, 8191, 3, 8191, 20000 - 2 * 8191},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row_bytes) + " x " + std::to_string(c.height));
    TiffStripPlan p = plan_tiff_strips(c.row_bytes, c.height);
    EXPECT_EQ(p.rows_per_strip, c.rows_per_strip);
    EXPECT_EQ(p.strip_count, c.strip_count);
    // The size of a full strip, even when the picture does not fill one: 5 rows of 640 bytes still
    // plan 7,680 here, and only last_strip_bytes drops to 3,200.
    EXPECT_EQ(p.strip_bytes, c.strip_bytes);
    EXPECT_EQ(p.last_strip_bytes, c.last);
  }
}

TEST(TiffWriter, WritesWhatPeersRead) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  // The cases mix depths, orientations and both kinds of palette. The 4-bit and 1-bit widths are
  // odd on purpose for the unpacking: 19 pixels of 4 bits end in the middle of a byte, and 17
  // pixels of 1 bit use one bit of their third.
  struct Source {
    uint16_t width, height, bits;
    uint8_t orientation;
    bool grey;
  } sources[] = {{101, 9, 8, 2, false}, {101, 9, 8, 0, false}, {33, 40, 8, 0, true},
                 {640, 30, 8, 2, true}, {19, 7, 4, 0, false},  {17, 5, 1, 2, false}};
  for (const Source& s : sources) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + ", " +
                 std::to_string(s.bits) + " bits, orientation " + std::to_string(s.orientation) +
                 (s.grey ? ", grey" : ""));
    ImageRecord r = memory_record(s.width, s.height, s.bits, s.orientation, 1, services());
    if (s.grey) make_grey_palette(r);
    const std::string path = dir.file("out.tif");
    ASSERT_EQ(write_tiff(path, r, services()), st::ok);
    // A grey palette is written without a colour map, so ImageMagick gets no tolerance there.
    expect_peers_read(path, record_rgb(r), dir, !s.grey);
  }
  // A true-colour record is reduced to 256 colours first.
  ImageRecord t = memory_record(30, 20, 24, 0, 1, services());
  const std::string path = dir.file("reduced.tif");
  ASSERT_EQ(write_tiff(path, t, services()), st::ok);
  PillowTiff back = pillow_tiff(path);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.facts["kind"], "index");
  Picture got = pillow_any_rgb(path);
  // Reducing to 256 colours loses detail, so closeness is measured as a signal-to-noise ratio
  // instead of asking for equal pixels.
  EXPECT_GT(psnr(got, record_rgb(t)), 20.0);
}

TEST(TiffWriter, HeaderFacts) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  struct Case {
    uint16_t width, height;
    bool grey;
    // RowsPerStrip is 8191 / width rounded down: 12 for 640 and 163 for 50, whatever the height.
    // The colour map accounts for the one directory entry between 14 and 13.
    uint64_t rows_per_strip, strips, entries;
  } cases[] = {
      {640, 24, false, 12, 2, 14},  // 12 rows a strip (7,680 bytes), the colour map
      {640, 24, true, 12, 2, 13},   // a grey palette: photometric 1 and no colour map
      {50, 10, false, 163, 1, 14},  // one strip of 10 rows; RowsPerStrip as for a tall picture
      {50, 10, true, 163, 1, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                 (c.grey ? " grey" : ""));
    ImageRecord r = memory_record(c.width, c.height, 8, 2, 1, services());
    if (c.grey) make_grey_palette(r);
    const std::string path = dir.file("h.tif");
    ASSERT_EQ(write_tiff(path, r, services()), st::ok);
    Bytes f = read_file(path);
    ASSERT_EQ(Bytes(f.begin(), f.begin() + 8), (Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}));
    // The header points to offset 8, where the directory starts with its entry count.
    EXPECT_EQ(get_le16(&f[8]), c.entries);
    PillowTiff t = pillow_tiff(path);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.facts["tags"], c.grey ? "254,256,257,258,259,262,273,277,278,279,282,283,284"
                                      : "254,256,257,258,259,262,273,277,278,279,282,283,284,320");
    EXPECT_EQ(t.number("rows_per_strip"), c.rows_per_strip);
    EXPECT_EQ(t.number("photometric"), c.grey ? 1u : 3u);
    EXPECT_EQ(t.facts["bits"], "8");
    EXPECT_EQ(t.number("samples"), 1u);
    EXPECT_EQ(t.number("compression"), 1u);
    EXPECT_EQ(t.number("planar"), 1u);
    EXPECT_EQ(t.facts["resolution"], "150,1,150,1");
    const std::vector<uint64_t> offsets = numbers(t.facts["offsets"]);
    const std::vector<uint64_t> counts = numbers(t.facts["counts"]);
    ASSERT_EQ(offsets.size(), c.strips);
    ASSERT_EQ(counts.size(), c.strips);
    // The size of a full strip. With 50 x 10 it is 163 x 50 = 8,150, more than the file holds, but
    // then there is one strip and only i = 0 uses it.
    const uint64_t strip = c.rows_per_strip * c.width;
    uint64_t total = 0;
    for (size_t i = 0; i < c.strips; ++i) {
      EXPECT_EQ(offsets[i], offsets[0] + i * strip);
      total += counts[i];
    }
    EXPECT_EQ(total, uint64_t{c.width} * c.height);
    EXPECT_EQ(offsets[0] + total, f.size());  // the rows end the file
    // Behind the directory: the colour map, the resolutions, the bits 8, 8, 8 (for 8-bit pictures
    // too), the strip tables of several strips, then the rows.
    const uint64_t resolutions = 8 + 2 + 12 * c.entries + 4 + (c.grey ? 0 : 1536);
    // For a colour picture this is 8 + 2 + 168 + 4 + 1536 = 1718, the map being 768 values of 2
    // bytes; for a grey one it is 170. The value read is the numerator of the first resolution.
    EXPECT_EQ(get_le32(&f[resolutions]), 150u);
    EXPECT_EQ(Bytes(f.begin() + long(resolutions) + 16, f.begin() + long(resolutions) + 22),
              (Bytes{8, 0, 8, 0, 8, 0}));
    // The two resolutions take 8 bytes each and the three depths 6 together. Several strips add a
    // 4-byte offset and a 4-byte count each, while a single strip's values fit in the directory
    // entries. For 640 x 24 in colour the rows start at 1718 + 22 + 16 = 1756.
    EXPECT_EQ(offsets[0], resolutions + 16 + 6 + (c.strips > 1 ? 8 * c.strips : 0));
    // The colour map holds each palette byte x 256: reds, then greens, then blues.
    const std::vector<uint64_t> map = numbers(t.facts["colour_map"]);
    if (c.grey) {
      EXPECT_TRUE(map.empty());
    } else {
      ASSERT_EQ(map.size(), 768u);
      // The file keeps the colours in three separate runs of 256, the record keeps them as
      // triples, so the two indexes are swapped. A palette byte of 255 is stored as 65,280.
      for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(map[256 * k + i], r.palette[3 * i + k] * 256u);
    }
    // The first row is the record's top line, grey as the palette's level.
    Bytes line(r.bytes_per_line);
    ASSERT_EQ(read_image_line(r, line.data(), 0, r.bytes_per_line), st::ok);
    // With a colour map the file stores the record's indexes; without one it must store levels.
    // Index 5 of the grey palette is written as (8 + 5) & 0xF8 = 8.
    for (int x = 0; x < c.width; ++x)
      EXPECT_EQ(f[offsets[0] + x], c.grey ? r.palette[3 * line[x]] : line[x]) << x;
  }
  ImageRecord r = memory_record(4, 4, 8, 0, 1, services());
  EXPECT_EQ(write_tiff(dir.file("no/such/dir/x.tif"), r, services()), st::cannot_create);
  // A record that was never given a size is refused with a status of its own.
  ImageRecord empty;
  EXPECT_EQ(write_tiff(dir.file("e.tif"), empty, services()), st::zero_size);
}

// The same rows are sent bottom-up and top-down at each pixel size, and the peers must see the
// same picture in both cases, so a flipped or swapped result cannot pass.
TEST(TiffStreamWriter, PicturesComeOutTheRightWayUpInEitherArrivalOrder) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  struct Case {
    uint16_t width;
    // The pieces do not divide the heights evenly, so the last one is short: 11 rows in fours end
    // with 3. At 3000 wide, three bytes a pixel make rows of 9,000 bytes, beyond the 8,191 that a
    // strip of several rows may reach.
    uint32_t height, piece;
  } cases[] = {{13, 11, 4}, {100, 50, 7}, {3000, 9, 2}};  // the last: chunks of one row and more
  for (const Case& c : cases)
    for (int pixel_bytes : {1, 2, 3, 4})
      for (bool top_down : {false, true}) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, " + std::to_string(pixel_bytes) +
                     " bytes, top down " + std::to_string(top_down));
        PictureFacts facts;
        facts.width = c.width;
        facts.height = c.height;
        facts.pixel_bytes = pixel_bytes;
        facts.grey = pixel_bytes == 1;
        facts.top_down = top_down;
        Bytes rows = picture_rows(c.width, c.height, pixel_bytes);
        const std::string path = dir.file("s.tif");
        TiffStreamWriter writer(path);
        ASSERT_EQ(stream(writer, facts, rows, c.piece), st::ok);
        // No colour map is involved here, so ImageMagick has to agree to the exact level.
        expect_peers_read(path, rows_as_rgb(rows, c.width, c.height, pixel_bytes), dir, false);
      }
}

TEST(TiffStreamWriter, FileLayout) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  // pixel_bytes keeps its default, which has to agree with the 3 bytes a pixel that the rows are
  // made with.
  PictureFacts facts;
  facts.width = 100;
  facts.height = 50;
  Bytes rows = picture_rows(100, 50, 3);
  Bytes want;  // red, green, blue, top row first, unpadded
  for (size_t i = 0; i < rows.size(); i += 3)
    want.insert(want.end(), {rows[i + 2], rows[i + 1], rows[i]});
  // The wanted bytes stay the same for both directions: the order of arrival must leave no trace
  // in the file.
  for (bool top_down : {true, false}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    facts.top_down = top_down;
    TiffStreamWriter writer(dir.file("w.tif"));
    // Pieces of 8 rows do not line up with strips of 27: the piece for rows 24 to 31 crosses the
    // border between the two strips. The bottom-up run asks for 50 rows at once.
    ASSERT_EQ(stream(writer, facts, rows, top_down ? 8 : 50), st::ok);
    Bytes f = read_file(dir.file("w.tif"));
    PillowTiff t = pillow_tiff(dir.file("w.tif"));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.facts["tags"], "254,256,257,258,259,262,273,277,278,279,282,283,284");
    EXPECT_EQ(t.number("width"), 100u);
    EXPECT_EQ(t.number("height"), 50u);
    EXPECT_EQ(t.facts["bits"], "8,8,8");
    EXPECT_EQ(t.number("samples"), 3u);
    EXPECT_EQ(t.number("photometric"), 2u);
    EXPECT_EQ(t.number("rows_per_strip"), 27u);
    EXPECT_EQ(t.facts["counts"], "8100,6900");
    const std::vector<uint64_t> offsets = numbers(t.facts["offsets"]);
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[1], offsets[0] + 8100);
    // 100 x 50 pixels of 3 bytes are 15,000, so nothing may follow the rows and no padding may lie
    // between them.
    ASSERT_EQ(f.size(), offsets[0] + 15000);
    EXPECT_EQ(Bytes(f.begin() + long(offsets[0]), f.end()), want);
  }
}

TEST(TiffStreamWriter, MissingRowsAreBlackExtraRowsRefusedAndFailuresKeepTheTarget) {
  ScratchDir dir;
  PictureFacts facts;
  facts.width = 2;
  facts.height = 3;
  // Two pixels in blue, green, red order. In the file they become 3, 2, 1 and 6, 5, 4.
  const uint8_t bottom[6] = {1, 2, 3, 4, 5, 6};
  {  // bottom-up: the one row that came is the last row of the file
    TiffStreamWriter writer(dir.file("m.tif"));
    EXPECT_EQ(writer.write_rows(bottom, 1), st::not_started);
    ASSERT_EQ(writer.start(facts), st::ok);
    ASSERT_EQ(writer.write_rows(bottom, 1), st::ok);
    ASSERT_EQ(writer.finish(), st::ok);
    Bytes f = read_file(dir.file("m.tif"));
    ASSERT_GE(f.size(), 18u);
    EXPECT_EQ(Bytes(f.end() - 18, f.end()),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 1, 6, 5, 4}));
    // A finished writer counts as not started again, so a second finish is refused.
    EXPECT_EQ(writer.finish(), st::not_started);
  }
  TiffStreamWriter more(dir.file("x.tif"));
  ASSERT_EQ(more.start(facts), st::ok);
  // One row more than the three announced.
  const uint8_t four[24] = {};
  EXPECT_EQ(more.write_rows(four, 4), st::line_out_of_range);

  const std::string kept = dir.file("kept.tif");
  const Bytes before = {'k', 'e', 'e', 'p'};
  write_file(kept, before);
  {
    // The writer is destroyed at the end of this block without finish, and the file is read only
    // after that. What stood at the path before must survive, so the target may be replaced by a
    // finished picture only.
    TiffStreamWriter unfinished(kept);
    ASSERT_EQ(unfinished.start(facts), st::ok);
    ASSERT_EQ(unfinished.write_rows(bottom, 1), st::ok);
  }
  EXPECT_EQ(read_file(kept), before);

  TiffStreamWriter nowhere(dir.file("no/such/dir/x.tif"));
  EXPECT_EQ(nowhere.start(facts), st::cannot_create);
  // The sizes are refused by start, before a row is sent. 65,535 x 65,535 pixels of 3 bytes come
  // to about 12.9 thousand million bytes, while 32-bit offsets end near 4.3 thousand million.
  struct Refused {
    uint16_t width;
    uint32_t height;
    int pixel_bytes;
    Status status;
  } refused[] = {{0, 3, 3, st::zero_size},
                 {2, 0, 3, st::zero_size},
                 {2, 70000, 3, st::bad_file},      // ImageLength is a SHORT
                 {65535, 65535, 3, st::bad_file},  // beyond 32-bit offsets
                 {2, 3, 5, st::bad_file}};
  for (const Refused& r : refused) {
    facts.width = r.width;
    facts.height = r.height;
    facts.pixel_bytes = r.pixel_bytes;
    TiffStreamWriter w(dir.file("r.tif"));
    EXPECT_EQ(w.start(facts), r.status) << r.width << " x " << r.height;
  }
  // The refused writers shared one path, so a single look shows that none of them left a file
  // behind.
  EXPECT_FALSE(file_exists(dir.file("r.tif")));
}
