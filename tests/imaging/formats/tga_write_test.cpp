/*
 * Writes in-memory pictures out as TGA and checks the files both as raw bytes and as Pillow
 * decodes them. The expected colours are read back from the same record through read_image_line
 * and brought to 8-bit red, green and blue, so sources of 1 to 32 bits share one comparison. Two
 * conditions need care throughout: record lines may start at the top or the bottom, while Pillow's
 * rows start at the top. Failed writes are checked by their status and by what is left in the
 * directory.
 */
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
#include "tests/support/memory_record.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

// A record filled in memory (tests/support/memory_record.h), its storage had.
ImageRecord memory_record(uint16_t w, uint16_t h, uint16_t bits, uint8_t orientation,
                          uint8_t colour_order) {
  ImageRecord r = memory_record(w, h, bits, orientation, colour_order, services());
  // ASSERT macros cannot be used in a function that returns a value, so a failure here is recorded
  // and the test goes on.
  EXPECT_TRUE(r.flags & image_flag::allocated);
  return r;
}

// The red, green, blue of pixel x of record line y, as the writer's table defines them.
std::array<int, 3> record_rgb(ImageRecord& r, int32_t y, uint32_t x) {
  std::vector<uint8_t> line(r.bytes_per_line);
  EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
  const uint16_t bits = r.bits_per_pixel;
  if (bits <= 8) {
    // Packed pixels start at the high bits: at 4 bits pixel 3 is the low half of byte 1, at 1 bit
    // pixel 10 is bit 5 of byte 1.
    unsigned idx = bits == 8   ? line[x]
                   : bits == 4 ? (line[x / 2] >> (x % 2 ? 0 : 4)) & 15
                               : (line[x / 8] >> (7 - x % 8)) & 1;
    return {r.palette[3 * idx], r.palette[3 * idx + 1], r.palette[3 * idx + 2]};
  }
  if (bits == 16) {
    // Red is in the high five bits and bit 15 is ignored. Scaling gives 0 for 0, 15 for 1 and 255
    // for 31.
    uint16_t w = get_le16(&line[2 * x]);
    return {expand5((w >> 10) & 31), expand5((w >> 5) & 31), expand5(w & 31)};
  }
  const uint8_t* p = &line[x * (bits / 8)];
  // A nonzero colour_order means blue comes first; a 32-bit pixel's fourth byte plays no part.
  return r.colour_order ? std::array<int, 3>{p[2], p[1], p[0]}
                        : std::array<int, 3>{p[0], p[1], p[2]};
}

}  // namespace

TEST(TgaWriter, WritesWhatPillowLoads) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  struct Source {
    uint16_t bits;
    uint8_t orientation, colour_order;
  } sources[] = {{8, 0, 0},  {8, 2, 0},  {16, 0, 1}, {24, 0, 1},
                 {24, 2, 0}, {32, 3, 1}, {4, 0, 0},  {1, 2, 0}};
  for (const Source& s : sources) {
    ImageRecord r = memory_record(19, 7, s.bits, s.orientation, s.colour_order);
    for (uint16_t depth : {16, 24, 32}) {
      SCOPED_TRACE(std::to_string(s.bits) + " bits to " + std::to_string(depth));
      std::string path = dir.file("out.tga");
      ASSERT_EQ(write_tga(path, r, depth, services()), st::ok);
      Bytes file = read_file(path);
      EXPECT_EQ(file[17], 0);  // descriptor 0: bottom-up, no attribute bits
      // Rows are not padded and nothing follows the pixels: at 24 bits, 18 + 399 = 417 bytes.
      EXPECT_EQ(file.size(), 18u + 19 * 7 * depth / 8);
      if (depth == 32) {
        for (size_t i = 18 + 3; i < file.size(); i += 4) ASSERT_EQ(file[i], 0);
      }
      PillowPicture pic = pillow_decode(path);
      ASSERT_EQ(pic.width, 19);
      const bool top_first = s.orientation & 2;
      for (int32_t k = 0; k < 7; ++k) {
        int32_t y = top_first ? k : 6 - k;  // record line shown as Pillow's row k
        for (uint32_t x = 0; x < 19; ++x) {
          std::array<int, 3> want = record_rgb(r, y, x);
          const uint8_t* got = &pic.pixels[(size_t(k) * 19 + x) * pic.channels()];
          for (int c = 0; c < 3; ++c) {
            if (depth == 16) {
              // Output of 16 bits drops the low three bits without rounding, so 200 becomes 25; a
              // 16-bit source comes back exactly.
              ASSERT_EQ(pillow_to_5bit(got[c]), want[c] >> 3) << x << "," << y;
            } else {
              ASSERT_EQ(got[c], want[c]) << x << "," << y;
            }
          }
        }
      }
    }
  }
}

// The writer puts its file in place only when it is whole: a record whose lines cannot be read
// leaves an existing target as it was, and nothing beside it.
TEST(TgaWriter, AFailedWriteLeavesTheTargetAsItWas) {
  ScratchDir dir;
  const std::string target = dir.file("keep.tga");
  write_file(target, {1, 2, 3});
  for (uint16_t depth : {8, 24}) {
    ImageRecord unstored;
    init_image_record(unstored, 8, 4, 24);
    EXPECT_NE(write_tga(target, unstored, depth, services()), st::ok) << depth;
    EXPECT_EQ(read_file(target), (Bytes{1, 2, 3}));
    EXPECT_EQ(list_files(dir.path()).size(), 1u);
  }
  // The same path now takes a good record, so a whole file of 114 bytes must replace the three old
  // ones.
  ImageRecord good = memory_record(8, 4, 24, 0, 1);
  ASSERT_EQ(write_tga(target, good, 24, services()), st::ok);
  EXPECT_EQ(read_file(target).size(), 18u + 8 * 4 * 3);
  EXPECT_EQ(list_files(dir.path()).size(), 1u);
}

TEST(TgaWriter, EightBitOutputCarriesTheFullColourMap) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  for (uint16_t bits : {8, 4, 24}) {
    ImageRecord r = memory_record(19, 7, bits, 0, 1);
    std::string path = dir.file("out8.tga");
    ASSERT_EQ(write_tga(path, r, 8, services()), st::ok);
    Bytes file = read_file(path);
    EXPECT_EQ(file[1], 1);
    EXPECT_EQ(file[2], 1);
    // The map has 256 entries of three bytes even for a 4-bit record, hence the 768 in the file
    // size.
    EXPECT_EQ(get_le16(&file[5]), 256);
    EXPECT_EQ(file[7], 24);
    EXPECT_EQ(file.size(), 18u + 768 + 19 * 7);
    PillowPicture pic = pillow_decode(path);
    ASSERT_EQ(pic.mode, "P");
    if (bits > 8) continue;  // the reduction has its own tests
    for (int32_t k = 0; k < 7; ++k)
      for (uint32_t x = 0; x < 19; ++x) {
        // Colours are compared through the file's map, not index against index.
        uint8_t idx = pic.pixels[size_t(k) * 19 + x];
        std::array<int, 3> want = record_rgb(r, 6 - k, x);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(pic.palette[3 * idx + c], want[c]);
      }
  }
  // The record itself is good, so each status must come from the depth or the path.
  ImageRecord r = memory_record(4, 4, 24, 0, 1);
  EXPECT_EQ(write_tga(dir.file("x.tga"), r, 12, services()), st::bad_output_depth);
  EXPECT_EQ(write_tga(dir.file("no/such/dir/x.tga"), r, 24, services()), st::cannot_create);
}
