#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/base/byte_order.h"
#include "imaging/formats/record_rows.h"
#include "imaging/formats/tga.h"
#include "imaging/store/image_store.h"
#include "tests/imaging/formats/tga_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

Bytes loaded(const std::string& path, ImageRecord& r) {
  Bytes all;
  std::vector<uint8_t> line(r.bytes_per_line);
  for (int32_t y = 0; y < r.height; ++y) {
    EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    all.insert(all.end(), line.begin(), line.begin() + r.width * ((r.bits_per_pixel + 7) / 8));
  }
  (void)path;
  return all;
}

}  // namespace

TEST(TgaReader, RunPacketsCrossLineEnds) {
  ScratchDir dir;
  // 3 x 2 grey: one run of 4 pixels crosses the end of line 0, then 2 literals.
  Bytes rle = tga_header(11, 3, 2, 8);
  rle.insert(rle.end(), {0x83, 9, 0x01, 4, 5});
  Bytes raw = tga_header(3, 3, 2, 8);
  raw.insert(raw.end(), {9, 9, 9, 9, 4, 5});
  write_file(dir.file("rle.tga"), rle);
  write_file(dir.file("raw.tga"), raw);
  ImageRecord a, b;
  ASSERT_EQ(read_tga(dir.file("rle.tga"), a, kLoadLines, memory_preference::any, 0, 0, services()),
            st::ok);
  ASSERT_EQ(read_tga(dir.file("raw.tga"), b, kLoadLines, memory_preference::any, 0, 0, services()),
            st::ok);
  EXPECT_EQ(loaded("", a), (Bytes{9, 9, 9, 9, 4, 5}));
  EXPECT_EQ(loaded("", a), loaded("", b));
}

TEST(TgaReader, HostileFilesAreBounded) {
  ScratchDir dir;
  DamageNote damage;  // of the last file read
  auto read = [&](const Bytes& bytes, ImageRecord& r) {
    write_file(dir.file("h.tga"), bytes);
    damage = DamageNote{};
    return read_tga(dir.file("h.tga"), r, kLoadLines, memory_preference::extended, 0, 0, services(),
                    &damage);
  };
  {  // a colour map of 300 entries: slots past 255 are passed over, the pixels follow the map
    Bytes b = tga_header(1, 2, 1, 8, 1, 0, 300, 24);
    for (int k = 0; k < 300; ++k) b.insert(b.end(), {uint8_t(k), uint8_t(k + 1), uint8_t(k + 2)});
    b.insert(b.end(), {7, 255});
    ImageRecord r;
    ASSERT_EQ(read(b, r), st::ok);
    EXPECT_EQ(loaded("", r), (Bytes{7, 255}));
    EXPECT_EQ(r.palette[3 * 255], uint8_t(255 + 2));
  }
  {  // a map that starts at 250: entries past slot 255 are dropped
    Bytes b = tga_header(1, 1, 1, 8, 1, 250, 10, 32);
    for (int k = 0; k < 10; ++k) b.insert(b.end(), {1, 2, uint8_t(k), 9});
    b.push_back(250);
    ImageRecord r;
    ASSERT_EQ(read(b, r), st::ok);
    EXPECT_EQ(r.palette[3 * 255], 5);
    EXPECT_EQ(loaded("", r), (Bytes{250}));
  }
  {  // a map longer than the file
    ImageRecord r;
    EXPECT_EQ(read(tga_header(1, 2, 2, 8, 1, 0, 65535, 24), r), st::short_read);
  }
  {  // a picture that no file of its length could describe, not even in run packets of 128
     // pixels (2 bytes each at 8 bits), gets no store; one byte more and it is loaded, padded
    Bytes b = tga_header(3, 4000, 4000, 8);
    b.resize(18 + 4000 * 4000 / 128 * 2 - 1, 0x33);
    ImageRecord r;
    EXPECT_EQ(read(b, r), st::short_read);
    EXPECT_EQ(r.flags & image_flag::allocated, 0);
    b.push_back(0x33);
    ImageRecord loaded_record;
    EXPECT_EQ(read(b, loaded_record), st::ok);
    free_image_store(loaded_record);
  }
  {  // an ID field longer than the file
    Bytes b = tga_header(2, 2, 2, 24);
    b[0] = 200;
    ImageRecord r;
    EXPECT_EQ(read(b, r), st::short_read);
  }
  {  // zero width
    ImageRecord r;
    EXPECT_EQ(read(tga_header(2, 0, 5, 24), r), st::ok);
    EXPECT_EQ(r.width, 0);
  }
  {  // a run packet that overruns the image, and pixel data that ends early
    Bytes b = tga_header(10, 2, 2, 24);
    b.insert(b.end(), {0xFF, 1, 2, 3});  // 128 pixels for an image of 4
    ImageRecord r;
    ASSERT_EQ(read(b, r), st::ok);
    EXPECT_EQ(loaded("", r), (Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
    EXPECT_STREQ(damage.what(), "a run-length packet runs past the end of the picture");
    Bytes short_file = tga_header(2, 2, 3, 24);
    short_file.insert(short_file.end(), {1, 2, 3, 4, 5, 6, 7});  // one line and a bit
    ImageRecord s;
    ASSERT_EQ(read(short_file, s), st::ok);
    EXPECT_EQ(loaded("", s), (Bytes{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_STREQ(damage.what(), "data ends early");
    Bytes whole = tga_header(10, 2, 2, 24);
    whole.insert(whole.end(), {0x83, 1, 2, 3});  // 4 pixels for an image of 4
    ImageRecord w;
    ASSERT_EQ(read(whole, w), st::ok);
    EXPECT_FALSE(damage.any());
  }
  {  // a depth of 248 bits: 31 bytes per pixel
    Bytes b = tga_header(2, 40, 2, 248);
    b.resize(b.size() + 40 * 2 * 31, 0x44);
    ImageRecord r;
    EXPECT_EQ(read(b, r), st::ok);
  }
  {
    ImageRecord r;
    EXPECT_EQ(read(tga_header(4, 2, 2, 24), r), st::bad_file);
    EXPECT_EQ(read(tga_header(1, 2, 2, 16, 1, 0, 2, 24), r), st::bad_file);
    EXPECT_EQ(read_tga("", r, kLoadLines, 2, 0, 0, services()), st::no_file_name);
    EXPECT_EQ(read_tga(dir.file("missing"), r, kLoadLines, 2, 0, 0, services()), st::cannot_open);
    EXPECT_EQ(read({1, 2, 3}, r), st::short_read);
  }
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/tga/bad")) {
    ImageRecord r;
    Status s = read_tga(f, r, kLoadLines, memory_preference::extended, 0, 0, services());
    // Refused, or loaded into a record of the header's size.
    if (s == st::ok) {
      EXPECT_EQ(r.image_size, uint64_t{r.bytes_per_line} * r.height) << f;
    }
  }
}

TEST(TgaReader, OriginPositionsAndRecordFields) {
  ScratchDir dir;
  Bytes b = tga_header(2, 2, 2, 24, 0, 0, 0, 0, 0x20);
  le16(b, 8, 12);
  le16(b, 10, 34);
  b.resize(18 + 12, 1);
  write_file(dir.file("pos.tga"), b);
  ImageRecord r;
  ASSERT_EQ(read_tga(dir.file("pos.tga"), r, kLoadLines, 2, 0, 0, services()), st::ok);
  EXPECT_EQ(r.x_position, 12);
  EXPECT_EQ(r.y_position, 34);
  EXPECT_EQ(r.orientation, 2);
  EXPECT_EQ(r.colour_order, 1);
  EXPECT_EQ(r.format, 4);
  EXPECT_EQ(r.source_name, "pos.tga");
  EXPECT_EQ(r.source_size, b.size());
  ImageRecord q;
  ASSERT_EQ(read_tga(dir.file("pos.tga"), q, kLoadLines, 2, 5, 6, services()), st::ok);
  EXPECT_EQ(q.x_position, 5);
  EXPECT_EQ(q.y_position, 6);
}

// A TGA file of more than 8 bits read straight from disk, in its own order and top row first, in
// bands of growing size (so that bands start inside run packets), gives the reader's lines.
TEST(TgaFileRows, DeliverTheReadersLinesInFileOrderOrTopRowFirst) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  ScratchDir dir;
  int compared = 0;
  for (const std::string& f : peer_tga_files(dir)) {
    const TgaHeader h = header_of(f);
    // Grey with alpha loads as an 8-bit record and is not read from disk.
    if (h.depth <= 8 || h.depth % 8 != 0 || tga_grey_with_alpha(h)) continue;
    SCOPED_TRACE(f);
    ImageRecord record;
    ASSERT_EQ(read_tga(f, record, kLoadLines, memory_preference::extended, 0, 0, services()),
              st::ok);
    const size_t row = size_t{h.width} * (h.depth / 8);
    const bool file_top_down = (h.descriptor & 0x30) > 0x10;
    for (RowOrder order : {RowOrder::source, RowOrder::top_first}) {
      TgaFileRows source(f);
      SourceFacts facts;
      ASSERT_EQ(source.start(facts, order), st::ok);
      const bool backwards = order == RowOrder::top_first && !file_top_down;
      EXPECT_EQ(facts.top_down, file_top_down || backwards);
      // Rows run left to right, as the reader's lines do.
      const uint8_t origin = h.descriptor & ~0x10;
      EXPECT_EQ(facts.descriptor, backwards ? (origin | 0x20) : origin);
      std::vector<uint8_t> rows(row * h.height);
      for (uint32_t k = 0, n = 1; k < h.height; k += n, ++n) {
        n = std::min<uint32_t>(n, h.height - k);
        ASSERT_EQ(source.read_rows(&rows[k * row], n), st::ok) << k;
      }
      if (backwards) {
        EXPECT_EQ(source.read_rows(rows.data(), 1), st::short_read);
      }
      std::vector<uint8_t> line(record.bytes_per_line);
      for (int32_t k = 0; k < h.height; ++k) {
        const int32_t y = backwards ? h.height - 1 - k : k;  // the file's line
        ASSERT_EQ(read_image_line(record, line.data(), y, record.bytes_per_line), st::ok);
        ASSERT_TRUE(std::equal(line.begin(), line.begin() + row, rows.begin() + k * row)) << k;
      }
    }
    free_image_store(record);
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

// Top row first from a bottom-up file that ends early: the rows at the end of the file are the
// first ones wanted, so the first read already fails, raw or run-length encoded.
TEST(TgaFileRows, FilesThatEndEarlyAreShortReadsInEitherOrder) {
  ScratchDir dir;
  Bytes raw = tga_header(2, 4, 6, 24);
  raw.insert(raw.end(), 4 * 6 * 3 - 5, 0x21);  // 5 bytes short
  Bytes rle = tga_header(10, 4, 6, 24);
  for (int k = 0; k < 4; ++k) rle.insert(rle.end(), {0x84, 1, 2, 3});  // 20 pixels of 24
  write_file(dir.file("raw.tga"), raw);
  write_file(dir.file("rle.tga"), rle);
  for (const char* name : {"raw.tga", "rle.tga"}) {
    SCOPED_TRACE(name);
    uint8_t rows[4 * 3 * 6];
    TgaFileRows forwards(dir.file(name));
    SourceFacts facts;
    ASSERT_EQ(forwards.start(facts, RowOrder::source), st::ok);
    ASSERT_EQ(forwards.read_rows(rows, 1), st::ok);
    EXPECT_EQ(forwards.read_rows(rows, 5), st::short_read);
    TgaFileRows backwards(dir.file(name));
    ASSERT_EQ(backwards.start(facts, RowOrder::top_first), st::ok);
    EXPECT_EQ(backwards.read_rows(rows, 1), st::short_read);
    EXPECT_EQ(backwards.read_rows(rows, 1), st::short_read);
  }
}

// A run-length packet that goes on past the picture's last pixel is noted as damage, whichever
// way the rows are read; one that ends with the picture is not.
TEST(TgaFileRows, APacketPastThePictureIsNoted) {
  ScratchDir dir;
  for (uint8_t last : {0x81, 0x85}) {  // 2 or 6 pixels, of the 2 the picture still needs
    SCOPED_TRACE(int(last));
    Bytes b = tga_header(10, 2, 3, 24);
    b.insert(b.end(), {0x83, 1, 2, 3, last, 4, 5, 6});
    write_file(dir.file("r.tga"), b);
    for (RowOrder order : {RowOrder::source, RowOrder::top_first}) {
      DamageNote damage;
      TgaFileRows rows(dir.file("r.tga"), &damage);
      SourceFacts facts;
      ASSERT_EQ(rows.start(facts, order), st::ok);
      uint8_t out[2 * 3 * 3];
      ASSERT_EQ(rows.read_rows(out, 2), st::ok);
      ASSERT_EQ(rows.read_rows(out + 12, 1), st::ok);
      EXPECT_EQ(damage.any(), last == 0x85);
    }
  }
}
