#include "imaging/formats/bmp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "imaging/base/byte_order.h"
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

// Pixels that differ between ours, whose channels of fewer than 8 bits are scaled to the full
// range (a channel's largest value is 255), and ImageMagick's, which shifts them up (the largest
// value of n bits becomes about 256 - 2^(8 - n)): compared in units of each channel's bits,
// channels of 8 bits or more within 1.
size_t mask_mismatches(const Picture& ours, const Picture& magick, const std::array<int, 3>& bits) {
  if (ours.pixels.size() != magick.pixels.size()) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < ours.pixels.size(); i += 3)
    for (int c = 0; c < 3; ++c) {
      const int a = ours.pixels[i + c], b = magick.pixels[i + c], k = bits[c];
      const int magick_units = static_cast<int>(std::lround(b * double(1 << k) / 256));
      if (k < 8 ? peer_units(a, k) != magick_units : std::abs(a - b) > 1) {
        ++n;
        break;
      }
    }
  return n;
}

// Files of the good folder whose masks are other than 5-5-5, 5-6-5 and whole bytes, or that have
// an alpha mask of their own (compression 6): Pillow reads none of them, ImageMagick all but
// the last; the bits of each channel by mask, red, green, blue.
const std::map<std::string, std::array<int, 3>> kOtherMasks = {
    {"rgb16-231.bmp", {2, 3, 1}},       {"rgb16-3103.bmp", {3, 10, 3}},
    {"rgb32-111110.bmp", {11, 11, 10}}, {"rgb32-7187.bmp", {7, 18, 7}},
    {"rgb32bf.bmp", {8, 8, 8}},         {"rgba16-1924.bmp", {1, 9, 2}},
    {"rgba16-4444.bmp", {4, 4, 4}},     {"rgba32-1010102.bmp", {10, 10, 10}},
    {"rgba32-61754.bmp", {6, 17, 5}},   {"rgba32abf.bmp", {8, 8, 8}},
};

// A run-length file that Pillow 9.4 misreads, as it does every RLE4 file (pal4rle.bmp then
// differs from pal4.bmp, the same picture uncompressed). ImageMagick reads it. The RLE files
// with delta codes or lines ended early, which leave pixels undefined, and the damaged file have
// their expected pictures in the repository (expected_picture): ImageMagick 6.9.11 refuses the
// first, Pillow misreads them.
const std::set<std::string> kPillowMisreads = {"pal4rle.bmp"};

// Files that no peer reads as a BMP, read by Pillow's raw decoder from these facts: pixel
// offset, width, height, bits, stride, bottom-up, palette offset, entries, entry bytes.
const std::map<std::string, std::vector<int>> kRawFacts = {
    {"pal2.bmp", {70, 127, 64, 2, 32, 1, 54, 4, 4}},
    {"pal2color.bmp", {70, 127, 64, 2, 32, 1, 54, 4, 4}},
    {"pal8oversizepal.bmp", {1254, 127, 64, 8, 128, 1, 54, 256, 4}},
};

}  // namespace

TEST(BmpReader, LoadsWhatPeersRead) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  int compared = 0, other_masks = 0, in_file = 0;
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/bmp")) {
    if (f.find("/bad/") != std::string::npos || f.find("/unsupported/") != std::string::npos)
      continue;
    const std::string name = name_part(f);
    SCOPED_TRACE(name);
    ImageRecord r;
    DamageNote damage;
    Status s = read(f, r, &damage);
    ASSERT_EQ(s, st::ok);
    if (kOtherMasks.count(name)) {
      EXPECT_EQ(pillow_any_rgb(f).width, 0) << "Pillow reads it";
      // ImageMagick refuses compression 6; rgba32h56.bmp holds the same picture under the
      // same colour masks in a header of their own.
      const std::string peer_file = name == "rgba32abf.bmp" ? sample("rgba32h56.bmp") : f;
      const Picture theirs = magick_rgb(peer_file, dir.file("peer.ppm"));
      ASSERT_GT(theirs.width, 0);
      EXPECT_EQ(mask_mismatches(record_rgb(r), theirs, kOtherMasks.at(name)), 0u);
      ++other_masks;
      continue;
    }
    EXPECT_EQ(r.format, 6);
    std::string peer = "Pillow's raw decoder";
    Picture theirs = expected_picture(f);
    if (theirs.width > 0) {
      peer = "the expected picture";
    } else if (kRawFacts.count(name)) {
      theirs = pillow_raw_indices(f, kRawFacts.at(name));
    } else if (kPillowMisreads.count(name)) {
      peer = "ImageMagick";
      theirs = magick_rgb(f, dir.file("peer.ppm"));
    } else {
      theirs = peer_rgb(f, dir.file("peer.ppm"), &peer);
    }
    ASSERT_GT(theirs.width, 0) << "no peer reads it";
    SCOPED_TRACE(peer);
    ASSERT_EQ(r.width, theirs.width);
    ASSERT_EQ(r.height, theirs.height);
    const uint16_t file_bits = get_le16(&read_file(f)[28]);
    const int five_six_five[3] = {5, 6, 5}, five[3] = {5, 5, 5};
    const int* bits = file_bits != 16 ? kEightBits : r.bits_per_pixel == 24 ? five_six_five : five;
    Picture ours = record_rgb(r);
    EXPECT_EQ(mismatches(ours, theirs, bits), 0u);
    ++compared;

    // Rows left in the file come out the same.
    ImageRecord kept;
    Status k = read(f, kept, nullptr, memory_preference::source_file);
    if (k == st::bad_source_storage) continue;
    ASSERT_EQ(k, st::ok);
    EXPECT_TRUE(kept.flags & image_flag::source_file);
    EXPECT_EQ(record_rgb(kept).pixels, ours.pixels);
    ++in_file;
  }
  EXPECT_GE(compared, 70);
  EXPECT_EQ(other_masks, static_cast<int>(kOtherMasks.size()));
  EXPECT_GE(in_file, 20);
}

TEST(BmpReader, RunLengthFilesShowTheirUncompressedPictures) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  for (auto [coded, plain] : {std::pair{"pal4rle.bmp", "pal4.bmp"}, {"pal8rle.bmp", "pal8.bmp"}}) {
    SCOPED_TRACE(coded);
    ImageRecord r;
    ASSERT_EQ(read(sample(coded), r), st::ok);
    EXPECT_EQ(mismatches(record_rgb(r), pillow_any_rgb(sample(plain)), kEightBits), 0u);
  }
}

TEST(BmpReader, PaletteAndPixelsWhereTheHeadersSay) {
  REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    uint16_t bits, palette_count;
  } cases[] = {
      {"pal1p1.bmp", 1, 1},     {"pal4.bmp", 4, 12},        {"pal8.bmp", 8, 252},
      {"pal8-0.bmp", 8, 256},   {"pal8os2.bmp", 8, 256},    {"pal8os2sp.bmp", 8, 252},
      {"pal8v4.bmp", 8, 252},   {"pal8v5.bmp", 8, 252},     {"pal8os2v2-16.bmp", 8, 256},
      {"pal8offs.bmp", 8, 252}, {"pal4rletrns.bmp", 4, 13}, {"rgb16-565pal.bmp", 24, 0},
      {"rgb24pal.bmp", 24, 0},  {"rgb32-xbgr.bmp", 32, 0},  {"rgb16.bmp", 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImageRecord r;
    ASSERT_EQ(read(sample(c.file), r), st::ok);
    EXPECT_EQ(r.bits_per_pixel, c.bits);
    EXPECT_EQ(r.palette_count, c.palette_count);
    EXPECT_EQ(r.orientation, 2);
    EXPECT_EQ(r.colour_order, 1);
    for (uint32_t i = c.palette_count; i < 256 && c.bits <= 8; ++i)
      ASSERT_EQ(r.palette[3 * i] | r.palette[3 * i + 1] | r.palette[3 * i + 2], 0) << i;
  }
}

TEST(BmpReader, RowsOfEightBitsAndMoreStayInTheFileForTheCompressor) {
  REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    Status want;
    bool in_file;
    uint8_t orientation;
  } cases[] = {
      {"rgb24.bmp", st::ok, true, 0},
      {"Info_R8_G8_B8_Top_Down.bmp", st::ok, true, 2},
      {"rgb32.bmp", st::ok, true, 0},
      {"rgb16.bmp", st::ok, true, 0},
      {"rgb16-565.bmp", st::ok, true, 0},       // converted to 24 bits as the lines are read
      {"rgb32-xbgr.bmp", st::ok, true, 0},      // bytes reordered as the lines are read
      {"rgba32-1010102.bmp", st::ok, true, 0},  // scaled from masks as the lines are read
      {"pal8.bmp", st::ok, true, 0},
      {"Info_8_Bit_Top_Down.bmp", st::ok, true, 2},
      {"pal8rle.bmp", st::ok, true, 0},      // decoded from where each row's codes start
      {"pal8rletrns.bmp", st::ok, true, 0},  // deltas and early ends of rows
      {"pal8rlecut.bmp", st::ok, true, 0},
      {"pal4.bmp", st::too_few_bits, false, 2},
      {"pal4rle.bmp", st::too_few_bits, false, 2},
      {"pal1.bmp", st::too_few_bits, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImageRecord r;
    ASSERT_EQ(open_bmp_for_compression(sample(c.file), r, services()), c.want);
    if (c.want != st::ok) {
      EXPECT_FALSE(holds_store(r));
      continue;
    }
    EXPECT_EQ((r.flags & image_flag::source_file) != 0, c.in_file);
    EXPECT_EQ(r.orientation, c.orientation);
    ImageRecord loaded;
    ASSERT_EQ(read(sample(c.file), loaded), st::ok);
    EXPECT_EQ(record_rgb(r).pixels, record_rgb(loaded).pixels);
  }
}
