// The image-record sinks: lines numbered downwards from the last in the order rows come, colour
// codes, palette indices by nearest colour or grey level, and storage released when a decode
// does not finish.
#include "imaging/formats/record_sinks.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/store/image_store.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

PictureFacts facts_of(uint16_t width, uint32_t height, int pixel_bytes) {
  PictureFacts f;
  f.width = width;
  f.height = height;
  f.pixel_bytes = pixel_bytes;
  return f;
}

std::vector<uint8_t> line_of(ImageRecord& r, int32_t y, uint32_t n) {
  std::vector<uint8_t> b(r.bytes_per_line);
  EXPECT_EQ(read_image_line(r, b.data(), y, r.bytes_per_line), st::ok);
  b.resize(n);
  return b;
}

}  // namespace

TEST(RecordSinks, PixelRowsFillTheLinesFromTheLastDownwardsAsColourCodes) {
  MemoryServices services = make_services(1024, 1024);
  ImageRecord record;
  RecordColourCodeSink sink(record, services);
  ASSERT_EQ(sink.start(facts_of(2, 4, 3)), st::ok);
  EXPECT_EQ(record.bits_per_pixel, 16);
  EXPECT_TRUE(record.flags & image_flag::colour_codes);
  // Blue, green, red pixels, two to a row, and their codes: the top five bits of red, green and
  // blue interleaved, red's highest bit at bit 14.
  struct Pixel {
    uint8_t blue, green, red;
    uint16_t code;
  } const pixels[8] = {
      {0, 0, 0, 0x0000},          {255, 255, 255, 0x7FFF},    {7, 7, 7, 0x0000},
      {8, 0, 0, 0x0001},          {0, 8, 0, 0x0002},          {0, 0, 8, 0x0004},
      {0x13, 0xA5, 0xF0, 0x69A8}, {0xF7, 0x0F, 0x80, 0x524A},
  };
  std::vector<uint8_t> rows;
  for (const Pixel& p : pixels) rows.insert(rows.end(), {p.blue, p.green, p.red});
  ASSERT_EQ(sink.write_rows(rows.data(), 1), st::ok);
  ASSERT_EQ(sink.write_rows(rows.data() + 6, 3), st::ok);
  ASSERT_EQ(sink.write_rows(rows.data(), 1), st::ok);  // a row past the last line is dropped
  ASSERT_EQ(sink.finish(), st::ok);
  for (int k = 0; k < 4; ++k) {
    const std::vector<uint8_t> line = line_of(record, 3 - k, 4);
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(line[2 * x] | line[2 * x + 1] << 8, pixels[2 * k + x].code) << k << " " << x;
  }
  free_image_store(record);
  // Rows of four bytes a pixel give the same codes; rows of one or two are refused.
  RecordColourCodeSink wide(record, services);
  ASSERT_EQ(wide.start(facts_of(1, 1, 4)), st::ok);
  const uint8_t bgrx[] = {0x13, 0xA5, 0xF0, 0xEE};
  ASSERT_EQ(wide.write_rows(bgrx, 1), st::ok);
  ASSERT_EQ(wide.finish(), st::ok);
  EXPECT_EQ(line_of(record, 0, 2), (std::vector<uint8_t>{0xA8, 0x69}));
  free_image_store(record);
  for (int bytes : {1, 2}) {
    RecordColourCodeSink narrow(record, services);
    EXPECT_EQ(narrow.start(facts_of(1, 1, bytes)), st::failed) << bytes;
  }
}

TEST(RecordSinks, IndicesByNearestColourOrGreyLevel) {
  MemoryServices services = make_services(1024, 1024);
  uint8_t palette[768] = {};
  palette[3 * 1 + 0] = 250;  // entry 1: red
  palette[3 * 2 + 2] = 250;  // entry 2: blue
  for (int i = 3; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = 128;
  // Blue, green, red pixels: red, blue, black.
  const uint8_t colour_row[] = {0, 0, 240, 240, 0, 0, 2, 2, 2};
  ImageRecord record;
  {
    RecordIndexSink sink(record, services);
    PictureFacts f = facts_of(3, 1, 3);
    f.palette = palette;
    ASSERT_EQ(sink.start(f), st::ok);
    ASSERT_EQ(sink.write_rows(colour_row, 1), st::ok);
    ASSERT_EQ(sink.finish(), st::ok);
  }
  EXPECT_EQ(record.bits_per_pixel, 8);
  EXPECT_EQ(record.palette_count, 256);
  EXPECT_EQ(record.palette[3], 250);
  EXPECT_EQ(line_of(record, 0, 3), (std::vector<uint8_t>{1, 2, 0}));
  free_image_store(record);

  uint8_t ramp[768];
  for (int i = 0; i < 256; ++i) ramp[3 * i] = ramp[3 * i + 1] = ramp[3 * i + 2] = uint8_t(i);
  const uint8_t grey_row[] = {7, 7, 7, 200, 200, 200};
  {
    RecordIndexSink sink(record, services);
    PictureFacts f = facts_of(2, 1, 3);
    f.palette = ramp;
    f.grey = true;
    ASSERT_EQ(sink.start(f), st::ok);
    ASSERT_EQ(sink.write_rows(grey_row, 1), st::ok);
    ASSERT_EQ(sink.finish(), st::ok);
  }
  EXPECT_EQ(line_of(record, 0, 2), (std::vector<uint8_t>{7, 200}));
  free_image_store(record);
}

TEST(RecordSinks, ADecodeThatDoesNotFinishReleasesTheStorage) {
  MemoryServices services = make_services(1024, 1024);
  ImageRecord record;
  {
    RecordColourCodeSink sink(record, services);
    ASSERT_EQ(sink.start(facts_of(8, 8, 3)), st::ok);
    EXPECT_TRUE(record.flags & image_flag::allocated);
  }
  EXPECT_FALSE(record.flags & image_flag::allocated);
  EXPECT_EQ(record.storage, nullptr);
}

TEST(RecordSinks, RowsPastTheLastLineAreDroppedAndNoted) {
  MemoryServices services = make_services(1024, 1024);
  ImageRecord record;
  DamageNote damage;
  RecordColourCodeSink sink(record, services, &damage);
  ASSERT_EQ(sink.start(facts_of(3, 2, 3)), st::ok);
  std::vector<uint8_t> rows(2 * 9, 7);
  ASSERT_EQ(sink.write_rows(rows.data(), 2), st::ok);
  EXPECT_FALSE(damage.any());
  ASSERT_EQ(sink.write_rows(rows.data(), 1), st::ok);
  EXPECT_TRUE(damage.any());
  EXPECT_EQ(sink.finish(), st::ok);
  // A picture taller than a record's 16-bit height is refused, not wrapped.
  ImageRecord tall;
  RecordColourCodeSink too_tall(tall, services);
  EXPECT_EQ(too_tall.start(facts_of(3, 65536, 3)), st::bad_file);
}
