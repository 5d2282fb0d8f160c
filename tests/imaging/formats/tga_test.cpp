#include "imaging/formats/tga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/base/byte_order.h"
#include "imaging/formats/record_rows.h"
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

// Our pixel as Pillow would show it, channel by channel (16-bit colour in 5-bit units).
std::vector<uint8_t> as_pillow(const uint8_t* p, const TgaHeader& h) {
  switch (h.depth) {
    case 32:
      return {p[2], p[1], p[0], p[3]};
    case 24:
      return {p[2], p[1], p[0]};
    case 16:
      if ((h.image_type & 7) == 3) return {p[0]};  // the grey byte; the alpha byte is dropped
      {
        uint16_t w = get_le16(p);
        return {uint8_t((w >> 10) & 31), uint8_t((w >> 5) & 31), uint8_t(w & 31)};
      }
    default:
      return {p[0]};
  }
}

std::vector<uint8_t> pillow_pixel(const PillowPicture& pic, size_t i, const TgaHeader& h) {
  const int n = pic.channels();
  std::vector<uint8_t> v(pic.pixels.begin() + i * n, pic.pixels.begin() + (i + 1) * n);
  if (pic.mode == "LA") v.resize(1);  // the reader keeps the grey byte only
  if (h.depth == 16 && pic.mode == "RGB")
    for (auto& c : v) c = pillow_to_5bit(c);
  return v;
}

// ImageMagick's reading of a file: red, green, blue, alpha per pixel, top row first.
std::vector<uint8_t> magick_rgba(const std::string& path) {
  RunResult r = run_program("/usr/bin/convert", {path, "-auto-orient", "-depth", "8", "rgba:-"});
  if (r.exit_status != 0) return {};
  return std::vector<uint8_t>(r.output.begin(), r.output.end());
}

// Pillow cannot decode some valid files (run packets across line ends in some, colour maps of
// 15-bit entries); those are compared with what ImageMagick reads, colour by colour.
bool pillow_reads(const PillowPicture& pic, const TgaHeader& h) {
  return !pic.mode.empty() && !(h.colour_map_type == 1 && h.map_entry_bits == 15);
}

void compare_with_magick(ImageRecord& r, const std::string& f, const TgaHeader& h) {
  std::vector<uint8_t> theirs = magick_rgba(f);
  if (theirs.empty() && h.image_type < 9) {
    // No peer reads it (a true-colour file carrying a 15-bit map): the pixels are the bytes
    // behind the map, line by line in file order.
    Bytes file = read_file(f);
    size_t at = 18 + h.id_length + size_t(h.map_length) * ((h.map_entry_bits + 7) / 8);
    const size_t row = size_t(r.width) * ((h.depth + 7) / 8);
    std::vector<uint8_t> line(r.bytes_per_line);
    for (int32_t y = 0; y < r.height; ++y, at += row) {
      EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
      ASSERT_LE(at + row, file.size());
      EXPECT_TRUE(std::equal(line.begin(), line.begin() + row, file.begin() + at)) << y;
    }
    return;
  }
  ASSERT_EQ(theirs.size(), size_t(r.width) * r.height * 4);
  std::vector<uint8_t> ours = top_down(r);
  const size_t m = (h.depth + 7) / 8;
  size_t mismatches = 0;
  for (size_t i = 0; i < size_t(r.width) * r.height; ++i) {
    const uint8_t* p = &ours[i * m];
    int rgb[3];
    bool five_bit =
        h.depth == 16 || (h.depth <= 8 && (h.image_type & 7) == 1 && h.map_entry_bits < 24);
    if (h.depth == 16) {
      uint16_t w = get_le16(p);
      rgb[0] = (w >> 10) & 31, rgb[1] = (w >> 5) & 31, rgb[2] = w & 31;
    } else if (h.depth <= 8) {
      for (int c = 0; c < 3; ++c) {
        rgb[c] = five_bit ? r.palette[3 * p[0] + c] >> 3 : r.palette[3 * p[0] + c];
      }
    } else {
      rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
    }
    for (int c = 0; c < 3; ++c)
      if ((five_bit ? theirs[4 * i + c] >> 3 : theirs[4 * i + c]) != rgb[c]) {
        ++mismatches;
        break;
      }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace

TEST(TgaReader, LoadsWhatPillowDecodes) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  ScratchDir dir;
  int compared = 0;
  for (const std::string& f : peer_tga_files(dir)) {
    SCOPED_TRACE(f);
    PillowPicture pic = pillow_decode(f);
    TgaHeader h = header_of(f);
    ImageRecord r;
    ASSERT_EQ(read_tga(f, r, kLoadLines, memory_preference::extended, 0, 0, services()), st::ok);
    if (!pillow_reads(pic, h)) {
      compare_with_magick(r, f, h);
      ++compared;
      continue;
    }
    ASSERT_EQ(r.width, pic.width);
    ASSERT_EQ(r.height, pic.height);
    // Rows stored right to left are turned round: every record runs left to right.
    EXPECT_EQ(r.orientation & 1, 0);
    std::vector<uint8_t> ours = top_down(r);
    const size_t m = (r.bits_per_pixel + 7) / 8;
    size_t mismatches = 0;
    for (size_t i = 0; i < size_t(r.width) * r.height; ++i)
      if (as_pillow(&ours[i * m], h) != pillow_pixel(pic, i, h)) ++mismatches;
    EXPECT_EQ(mismatches, 0u);
    if (pic.mode == "P") {
      EXPECT_EQ(r.palette_count, h.map_length);
      for (uint32_t k = 0; k < h.map_length && h.map_first + k < 256; ++k) {
        uint32_t s = h.map_first + k;
        for (int c = 0; c < 3; ++c) {
          uint8_t theirs = pic.palette[3 * s + c], mine = r.palette[3 * s + c];
          if (h.map_entry_bits < 24)
            EXPECT_EQ(mine >> 3, pillow_to_5bit(theirs)) << "slot " << s;
          else
            EXPECT_EQ(mine, theirs) << "slot " << s;
        }
      }
    }
    ++compared;
  }
  EXPECT_GT(compared, 70);
}

TEST(TgaReader, RowsForCompressionComeBottomOrTopRowFirstAsBlueGreenRed) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  for (const std::string& f : peer_tga_files(dir)) {
    SCOPED_TRACE(f);
    PillowPicture pic = pillow_decode(f);
    TgaHeader h = header_of(f);
    if (!pillow_reads(pic, h)) continue;
    ImageRecord record;
    ASSERT_EQ(open_tga_for_compression(f, record, memory_preference::extended, services()), st::ok);
    // Grey with alpha loads as an 8-bit grey picture: one byte a row's pixel.
    const bool grey_alpha = pic.mode == "LA";
    EXPECT_EQ((record.flags & image_flag::grey) != 0, grey_alpha);
    for (RowOrder order : {RowOrder::source, RowOrder::top_first}) {
      RecordRows source(record);
      SourceFacts facts;
      ASSERT_EQ(source.start(facts, order), st::ok);
      const uint16_t w = facts.width, ht = facts.height;
      std::vector<uint8_t> rows(size_t(w) * 3 * ht + 3);
      ASSERT_EQ(source.read_rows(rows.data(), ht), st::ok);
      EXPECT_EQ(source.read_rows(rows.data(), 1), st::short_read);
      EXPECT_EQ(facts.grey, grey_alpha);
      EXPECT_EQ(facts.depth, grey_alpha ? 8 : 24);
      size_t mismatches = 0;
      for (int32_t k = 0; k < ht; ++k) {
        // Pillow's row of the k-th row delivered, left to right as Pillow shows it
        int32_t y = order == RowOrder::top_first ? k : ht - 1 - k;
        for (uint32_t x = 0; x < w; ++x) {
          std::vector<uint8_t> v = pillow_pixel(pic, size_t(y) * w + x, h);
          if (grey_alpha) {
            if (rows[size_t(k) * w + x] != v[0]) ++mismatches;
            continue;
          }
          uint8_t expect[3];
          if (pic.mode == "P") {
            for (int c = 0; c < 3; ++c) {
              uint8_t e = pic.palette[3 * v[0] + c];
              expect[2 - c] = h.map_entry_bits < 24 ? expand5(pillow_to_5bit(e)) : e;
            }
          } else if (pic.mode == "L") {
            expect[0] = expect[1] = expect[2] = v[0];
          } else if (h.depth == 16) {
            uint16_t word = uint16_t(v[0] << 10 | v[1] << 5 | v[2]);
            expect[0] = expand5(word & 31);
            expect[1] = expand5((word >> 5) & 31);
            expect[2] = expand5((word >> 10) & 31);
          } else {
            expect[0] = v[2];
            expect[1] = v[1];
            expect[2] = v[0];
          }
          if (std::memcmp(&rows[(size_t(k) * w + x) * 3], expect, 3) != 0) ++mismatches;
        }
      }
      EXPECT_EQ(mismatches, 0u);
    }
  }
}
