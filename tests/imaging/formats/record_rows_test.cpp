#include "imaging/formats/record_rows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "imaging/formats/bmp.h"
#include "imaging/formats/tiff.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

// Bottom row first as the source's own order, top row first when asked or when that is the
// source's own order, whatever the record's orientation.
TEST(RecordRows, DeliversEveryDepthBlueGreenRedInEitherOrder) {
  ImageRecord r;
  struct Case {
    uint16_t bits;
    uint8_t orientation, colour_order;
    bool grey = false;
  } cases[] = {{24, 0, 0}, {24, 2, 1},      {32, 2, 0}, {16, 0, 1},
               {8, 0, 0},  {8, 2, 0, true}, {4, 0, 0},  {1, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // A fresh record keeps flags such as grey from carrying over into the next case.
    r = ImageRecord{};
    r.format = 3;
    init_image_record(r, 5, 3, c.bits);
    r.orientation = c.orientation;
    r.colour_order = c.colour_order;
    if (c.grey) r.flags |= image_flag::grey;
    // Red, green and blue of an entry differ by one, so swapped channels cannot pass.
    for (int i = 0; i < 256; ++i)
      r.palette[3 * i] = uint8_t(i), r.palette[3 * i + 1] = uint8_t(i + 1),
                    r.palette[3 * i + 2] = uint8_t(i + 2);
    ASSERT_EQ(allocate_image_store(r, memory_preference::any, services()), st::ok);
    std::vector<uint8_t> line(r.bytes_per_line);
    for (int32_t y = 0; y < 3; ++y) {
      // Lines start at 0x11, 0x22 and 0x33, so a row taken from the wrong line differs at its
      // first byte.
      for (uint32_t i = 0; i < line.size(); ++i) line[i] = uint8_t(0x11 * (y + 1) + i);
      EXPECT_EQ(write_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    }
    struct Order {
      bool own_top_first;
      RowOrder asked;
    } orders[] = {{false, RowOrder::source},
                  {false, RowOrder::top_first},
                  {true, RowOrder::source},
                  {true, RowOrder::top_first}};
    for (const Order& o : orders) {
      // The trace number is 0 to 3: 1 for the source's own top-first order, plus 2 when top first
      // is asked.
      SCOPED_TRACE(o.own_top_first + 2 * int(o.asked == RowOrder::top_first));
      RecordRows source(r, o.own_top_first);
      SourceFacts facts;
      ASSERT_EQ(source.start(facts, o.asked), st::ok);
      const bool top_row_first = o.own_top_first || o.asked == RowOrder::top_first;
      EXPECT_EQ(facts.width, 5);
      EXPECT_EQ(facts.height, 3);
      EXPECT_EQ(facts.depth, c.grey ? 8 : 24);
      EXPECT_EQ(facts.grey, c.grey);
      EXPECT_EQ(facts.top_down, top_row_first);
      EXPECT_EQ(facts.descriptor, top_row_first ? 0x20 : 0);
      std::vector<uint8_t> rows(3 * 5 * 3);
      ASSERT_EQ(source.read_rows(rows.data(), 3), st::ok);
      const bool line_0_top = c.orientation & 2;
      const int per_pixel = c.grey ? 1 : 3;
      for (int k = 0; k < 3; ++k) {
        int32_t y = line_0_top == top_row_first ? k : 2 - k;
        EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
        for (uint32_t x = 0; x < 5; ++x) {
          uint8_t want[3];
          const uint8_t* p = &line[x * (c.bits / 8 ? c.bits / 8 : 1)];
          if (c.bits >= 24) {
            want[0] = c.colour_order ? p[0] : p[2], want[1] = p[1],
            want[2] = c.colour_order ? p[2] : p[0];
          } else if (c.bits == 16) {
            uint16_t v = uint16_t(p[0] | p[1] << 8);
            // A five-bit level gets its low three bits set, except that 0 stays 0: 1 becomes 15
            // and 31 becomes 255.
            auto e = [](unsigned ch) { return ch ? uint8_t((ch << 3) | 7) : uint8_t(0); };
            want[0] = e(v & 31), want[1] = e((v >> 5) & 31), want[2] = e((v >> 10) & 31);
          } else if (c.grey) {
            want[0] = line[x];
          } else {
            // Packed indices run from the high bits down: at 4 bits, pixel 0 is the upper half of
            // byte 0; at 1 bit, it is bit 7.
            unsigned i = c.bits == 8   ? line[x]
                         : c.bits == 4 ? (line[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                       : (line[x / 8] >> (7 - x % 8)) & 1;
            want[0] = r.palette[3 * i + 2], want[1] = r.palette[3 * i + 1],
            want[2] = r.palette[3 * i];
          }
          ASSERT_EQ(0, std::memcmp(&rows[(k * 5 + x) * per_pixel], want, per_pixel))
              << k << "," << x;
        }
      }
      EXPECT_EQ(source.read_rows(rows.data(), 1), st::short_read);  // no line left
    }
  }
}

TEST(RecordRows, DepthsWithoutRowsAndLinesThatCannotBeReadAreShortReads) {
  ImageRecord two_bits;
  init_image_record(two_bits, 4, 2, 2);
  ASSERT_EQ(allocate_image_store(two_bits, memory_preference::any, services()), st::ok);
  RecordRows source(two_bits);
  SourceFacts facts;
  ASSERT_EQ(source.start(facts, RowOrder::source), st::ok);
  uint8_t rows[64];
  EXPECT_EQ(source.read_rows(rows, 1), st::short_read);

  // An unknown depth leaves a record of 32 bits without line bytes.
  ImageRecord odd;
  init_image_record(odd, 4, 2, 31);
  RecordRows odd_rows(odd);
  ASSERT_EQ(odd_rows.start(facts, RowOrder::source), st::ok);
  EXPECT_EQ(odd_rows.read_rows(rows, 1), st::short_read);

  // Initialised but never allocated, so the record has a size and no lines to read.
  ImageRecord no_store;
  init_image_record(no_store, 4, 2, 24);
  RecordRows unread(no_store);
  ASSERT_EQ(unread.start(facts, RowOrder::source), st::ok);
  EXPECT_EQ(unread.read_rows(rows, 1), st::short_read);
}

namespace {

// An uncompressed 8-bit grey TIFF of w x h in one strip.
Bytes grey_tiff(uint16_t w, uint16_t h) {
  const uint16_t tags[][2] = {{256, w}, {257, h}, {258, 8}, {259, 1}, {262, 1},
                              {273, 0}, {277, 1}, {278, h}, {279, 0}};
  const uint32_t entries = std::size(tags), data_at = 8 + 2 + 12 * entries + 4;
  Bytes b(data_at, 0);
  b[0] = 'I', b[1] = 'I', b[2] = 42;
  le32(b, 4, 8);
  le16(b, 8, entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t e = 10 + 12 * i;
    const uint16_t tag = tags[i][0];
    const bool long_value = tag == 273 || tag == 279;
    le16(b, e, tag);
    le16(b, e + 2, long_value ? 4 : 3);
    le32(b, e + 4, 1);
    if (tag == 273)
      le32(b, e + 8, data_at);
    else if (tag == 279)
      le32(b, e + 8, uint32_t{w} * h);
    else
      le16(b, e + 8, tags[i][1]);
  }
  for (uint32_t i = 0; i < uint32_t{w} * h; ++i) b.push_back(uint8_t(i * 7 + i / w));
  return b;
}

// A 24-bit BMP of w x h, bottom row first.
Bytes bmp_24(uint16_t w, uint16_t h) {
  const uint32_t row = (3u * w + 3) & ~3u;
  Bytes b(54, 0);
  b[0] = 'B', b[1] = 'M';
  le32(b, 10, 54);
  le32(b, 14, 40);
  le32(b, 18, w);
  le32(b, 22, h);
  le16(b, 26, 1);
  le16(b, 28, 24);
  for (uint32_t i = 0; i < row * h; ++i) b.push_back(uint8_t(i * 13 + i / row));
  le32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

// An uncompressed RGB TIFF of w x h, top row first, in strips of rows_per_strip rows.
Bytes rgb_tiff(uint16_t w, uint16_t h, uint16_t rows_per_strip) {
  const uint32_t strips = (h + rows_per_strip - 1u) / rows_per_strip, row = 3u * w;
  const uint16_t tags[][2] = {{256, w}, {257, h}, {258, 8}, {259, 1},
                              {262, 2}, {273, 0}, {277, 3}, {278, rows_per_strip}};
  const uint32_t entries = std::size(tags), offsets_at = 8 + 2 + 12 * entries + 4;
  const uint32_t data_at = offsets_at + 4 * strips + 64;  // a gap before the pixels
  Bytes b(data_at, 0);
  b[0] = 'I', b[1] = 'I', b[2] = 42;
  le32(b, 4, 8);
  le16(b, 8, entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t e = 10 + 12 * i;
    const uint16_t tag = tags[i][0];
    le16(b, e, tag);
    le16(b, e + 2, tag == 273 ? 4 : 3);
    le32(b, e + 4, tag == 273 ? strips : 1);
    if (tag == 273)
      le32(b, e + 8, strips == 1 ? data_at : offsets_at);
    else
      le16(b, e + 8, tags[i][1]);
  }
  // The strips stored last first, so that a strip's rows never run on into the next one's.
  std::vector<uint32_t> at(strips);
  for (uint32_t s = strips; s-- > 0;) {
    at[s] = static_cast<uint32_t>(b.size());
    const uint32_t first = s * rows_per_strip, n = std::min<uint32_t>(rows_per_strip, h - first);
    for (uint32_t i = 0; i < n * row; ++i)
      b.push_back(uint8_t((first * row + i) * 11 + first + i / row));
  }
  for (uint32_t s = 0; s < strips && strips > 1; ++s) le32(b, offsets_at + 4 * s, at[s]);
  return b;
}

// The rows of r one after another from its lines as the line reads give them.
std::vector<uint8_t> rows_by_lines(ImageRecord& r, bool top_first) {
  const uint32_t w = r.width, row_bytes = 3 * w;
  std::vector<uint8_t> rows(size_t{row_bytes} * r.height), line(r.bytes_per_line);
  for (uint32_t k = 0; k < r.height; ++k) {
    const int32_t y = lines_top_down(r) == top_first ? int32_t(k) : int32_t(r.height - 1 - k);
    EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &line[3 * x];
      uint8_t* out = &rows[size_t{k} * row_bytes + 3 * x];
      out[0] = r.colour_order ? p[0] : p[2], out[1] = p[1], out[2] = r.colour_order ? p[2] : p[0];
    }
  }
  return rows;
}

}  // namespace

// Lines left in the source file (a BMP with padded lines, a TIFF in strips stored out of
// order), in a temporary file or in one block: the rows read at their places in pieces by
// several threads at once, then the rest read one after another, are the rows of the lines in
// order.
TEST(RecordRowsThreads, RowsReadAtTheirPlacesFromSeveralThreadsAreTheRowsOfTheLines) {
  ScratchDir dir;
  const std::string bmp = dir.file("a.bmp"), tiff = dir.file("a.tif");
  write_file(bmp, bmp_24(201, 150));
  write_file(tiff, rgb_tiff(123, 140, 9));
  struct Case {
    const char* name;
    bool tiff;
    uint16_t copy_to;  // a store to copy the lines into; 0: left in the file
  } cases[] = {{"BMP in the file", false, 0},
               {"TIFF in the file", true, 0},
               {"temporary file", false, 0x080},
               {"one block", true, memory_preference::any}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageRecord file_record;
    ASSERT_EQ(c.tiff ? open_tiff_for_compression(tiff, file_record, services())
                     : open_bmp_for_compression(bmp, file_record, services()),
              st::ok);
    ImageRecord copy;
    if (c.copy_to) {
      copy = ImageRecord{};
      copy.format = file_record.format;
      init_image_record(copy, file_record.width,
                        c.copy_to == memory_preference::any ? 40 : file_record.height, 24);
      copy.orientation = file_record.orientation;
      copy.colour_order = file_record.colour_order;
      ASSERT_EQ(allocate_image_store(copy, c.copy_to, services()), st::ok);
      std::vector<uint8_t> line(copy.bytes_per_line);
      for (int32_t y = 0; y < copy.height; ++y) {
        ASSERT_EQ(read_image_line(file_record, line.data(), y, copy.bytes_per_line), st::ok);
        ASSERT_EQ(write_image_line(copy, line.data(), y, copy.bytes_per_line), st::ok);
      }
    }
    ImageRecord& r = c.copy_to ? copy : file_record;
    for (const RowOrder order : {RowOrder::source, RowOrder::top_first}) {
      RecordRows source(r, c.tiff);
      SourceFacts facts;
      ASSERT_EQ(source.start(facts, order), st::ok);
      ASSERT_TRUE(source.reads_rows_at());
      const std::vector<uint8_t> want = rows_by_lines(r, facts.top_down);
      const uint32_t row_bytes = 3u * r.width, h = r.height, ahead = h - 7;
      std::vector<uint8_t> rows(want.size(), 0xEE);
      std::vector<uint8_t*> places(h);
      for (uint32_t k = 0; k < h; ++k) places[k] = &rows[size_t{k} * row_bytes];
      constexpr uint32_t kThreads = 4;
      Status status[kThreads];
      std::vector<std::thread> threads;
      for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          const uint32_t from = ahead * t / kThreads, to = ahead * (t + 1) / kThreads;
          status[t] = source.read_rows_at(from, places.data() + from, to - from);
        });
      for (std::thread& t : threads) t.join();
      for (const Status s : status) EXPECT_EQ(s, st::ok);
      ASSERT_EQ(source.skip_rows(ahead), st::ok);
      ASSERT_EQ(source.read_rows(places[ahead], h - ahead), st::ok);
      EXPECT_EQ(rows, want);
      EXPECT_EQ(source.read_rows_at(h - 2, places.data(), 3), st::short_read);  // past the end
    }
    if (c.copy_to) free_image_store(copy);
    free_image_store(file_record);
  }
}

// Rows that the store fetches from the source file as they are asked for: a file cut short
// after it was opened (by another program, say) gives a read error at the first row it no
// longer holds, never the rows of an earlier fetch in their place.
TEST(RecordRows, ASourceCutShortWhileItIsReadGivesAReadError) {
  struct Case {
    const char* name;
    Bytes file;
    bool tiff;
  } cases[] = {{"24-bit BMP", bmp_24(200, 200), false}, {"TIFF", grey_tiff(300, 400), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("cut");
    write_file(path, c.file);
    ImageRecord r;
    ASSERT_EQ(c.tiff ? open_tiff_for_compression(path, r, services())
                     : open_bmp_for_compression(path, r, services()),
              st::ok);
    const bool grey = (r.flags & image_flag::grey) != 0;
    ASSERT_TRUE(r.flags & image_flag::source_file);  // the rows stay in the file
    RecordRows source(r, c.tiff);
    SourceFacts facts;
    ASSERT_EQ(source.start(facts, RowOrder::source), st::ok);
    const uint32_t band = 16, row_bytes = (grey ? 1u : 3u) * facts.width;
    std::vector<uint8_t> rows(size_t{band} * row_bytes);
    ASSERT_EQ(source.read_rows(rows.data(), band), st::ok);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.file.size() / 2)), 0);
    Status last = st::ok;
    uint32_t read = band;
    for (; read + band <= r.height && last == st::ok; read += band)
      last = source.read_rows(rows.data(), band);
    EXPECT_EQ(last, st::short_read);
    EXPECT_LT(read, r.height * 3u / 4u);  // at about the middle, where the file now ends
    free_image_store(r);
  }
}
