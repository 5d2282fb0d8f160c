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

std::string sample(const std::string& name) {
  return std::string(SAMPLES_DIR) + "/tiff/" + name;
}

// 4-bit grey levels as the peers give them (17 n) and as the record's palette holds them
// (16 n + 8, or 247 - 16 n): both as n.
Picture in_4bit_units(Picture p, bool ours) {
  for (uint8_t& v : p.pixels) v = static_cast<uint8_t>(ours ? v >> 4 : v / 17);
  return p;
}

// Grey pictures of 4 bits, whose levels the peers scale otherwise.
const std::set<std::string> kFourBitGrey = {"flower-minisblack-04.tif", "pillow_hopper4I.tif",
                                            "pillow_hopper_gray_4bpp.tif"};

}  // namespace

// Every file of the good folder (and the 16-bit RGB file of the unsupported one, whose samples
// load as 8 bits) loads as Pillow reads it and within 1 of what libtiff's tiff2rgba reads; the
// JPEG-compressed ones are refused. Rows left in the file come out the same.
TEST(TiffReader, LoadsWhatLibtiffAndPillowRead) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  int compared = 0, by_pillow = 0, in_file = 0;
  for (const std::string& f : good_samples("tiff")) {
    const std::string name = name_part(f);
    SCOPED_TRACE(name);
    ImageRecord r;
    DamageNote damage;
    const Status s = read(f, r, &damage);
    if (kJpegTiffSamples.count(name)) {
      EXPECT_EQ(s, st::bad_tiff_compression);
      EXPECT_FALSE(holds_store(r));
      continue;
    }
    ASSERT_EQ(s, st::ok);
    EXPECT_FALSE(damage.any()) << damage.what();
    EXPECT_EQ(r.format, 3);
    Picture ours = record_rgb(r);
    Picture libtiff = libtiff_rgb(f, dir.file("rgb.tif"));
    Picture pillow = pillow_source_rgb(f);
    ASSERT_GT(libtiff.width, 0);
    if (kFourBitGrey.count(name)) {
      ours = in_4bit_units(ours, true);
      libtiff = in_4bit_units(libtiff, false);
      if (pillow.width > 0) pillow = in_4bit_units(pillow, false);
    }
    // libtiff rounds YCbCr conversions and 16-bit samples to 8 bits its own way.
    EXPECT_LE(largest_difference(ours, libtiff), 1);
    // Pillow cannot read every YCbCr file (dscf0013.tif).
    if (pillow.width > 0) {
      EXPECT_EQ(largest_difference(ours, pillow), 0);
      ++by_pillow;
    }
    ++compared;

    ImageRecord kept;
    const Status k = read(f, kept, nullptr, memory_preference::source_file);
    if (k == st::bad_source_storage) continue;
    ASSERT_EQ(k, st::ok);
    EXPECT_TRUE(kept.flags & image_flag::source_file);
    EXPECT_EQ(record_rgb(kept).pixels, record_rgb(r).pixels);
    ++in_file;
  }
  EXPECT_EQ(compared, 36);
  EXPECT_EQ(by_pillow, 35);
  EXPECT_EQ(in_file, 9);
}

// What the compression program gets: grey pictures with the greyscale mark, uncompressed
// simple ones left in the file, compressed and converted ones decoded into storage, pictures
// under 8 bits refused before they are decoded, JPEG compression and layouts outside the reader
// refused with their status.
TEST(TiffReader, OpenForCompression) {
  REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    Status status;
    uint16_t bits;
    uint8_t grey;
    bool in_file;
    uint16_t palette_count;
  } cases[] = {
      {"jim___cg.tif", st::ok, 8, 1, true, 256},
      {"jim___dg.tif", st::ok, 8, 1, false, 256},  // min-is-white: stored as grey levels
      {"cramps.tif", st::ok, 8, 1, false, 256},
      {"palette-1c-8b.tiff", st::ok, 8, 0, true, 256},
      {"pillow_rdf.tif", st::ok, 8, 0, false, 256},  // palette with alpha
      {"rgb-3c-8b.tiff", st::ok, 24, 0, true, 0},
      {"pillow_pil136.tiff", st::ok, 24, 0, false, 0},  // RGBA: the alpha dropped
      {"pillow_hopper_lzw.tif", st::ok, 24, 0, false, 0},
      {"dscf0013.tif", st::ok, 24, 0, false, 0},  // YCbCr
      {"oxford.tif", st::ok, 24, 0, false, 0},    // planes
      {"unsupported/rgb-3c-16b.tiff", st::ok, 24, 0, false, 0},
      {"miniswhite-1c-1b.tiff", st::too_few_bits, 1, 0, false, 0},
      {"palette-1c-4b.tiff", st::too_few_bits, 4, 0, false, 0},
      {"smallliz.tif", st::bad_tiff_compression, 0, 0, false, 0},
      {"quad-jpeg.tif", st::bad_tiff_compression, 0, 0, false, 0},
      {"unsupported/flower-separated-contig-08.tif", st::bad_file, 0, 0, false, 0},
      {"unsupported/pillow_lab.tif", st::bad_file, 0, 0, false, 0},
      {"unsupported/flower-rgb-contig-24.tif", st::bad_file, 0, 0, false, 0},
      {"unsupported/ladoga.tif", st::bad_tiff_compression, 0, 0, false, 0},
      {"unsupported/test_float64_predictor2_le_lzw.tif", st::bad_file, 0, 0, false, 0},
      {"unsupported/quad-tile.jpg.tiff", st::bad_file, 0, 0, false, 0},  // tiles
      {"unsupported/pillow_hopper_bigtiff.tif", st::bad_file, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImageRecord r;
    EXPECT_EQ(open_tiff_for_compression(sample(c.file), r, services()), c.status);
    if (c.status != st::ok) {
      EXPECT_FALSE(holds_store(r));
      if (c.bits) {
        EXPECT_EQ(r.bits_per_pixel, c.bits);
      }
      continue;
    }
    EXPECT_EQ(r.bits_per_pixel, c.bits);
    EXPECT_EQ((r.flags & image_flag::grey) ? 1 : 0, c.grey);
    EXPECT_EQ((r.flags & image_flag::source_file) != 0, c.in_file);
    EXPECT_EQ(r.palette_count, c.palette_count);
    EXPECT_EQ(r.orientation, 2);
    EXPECT_EQ(r.colour_order, 0);
    EXPECT_TRUE(every_line_reads(r));
  }
}

// Every file of the unsupported folder but the 16-bit one is refused with a status; every
// file of the bad folder gives a status or a picture whose every line can be read.
TEST(TiffReader, UnsupportedAndBadFiles) {
  REQUIRE_SAMPLES();
  for (const std::string& f : list_files(sample("unsupported"))) {
    SCOPED_TRACE(f);
    if (f.ends_with("rgb-3c-16b.tiff")) continue;
    ImageRecord r;
    EXPECT_NE(read(f, r), st::ok);
    EXPECT_FALSE(holds_store(r));
  }
  int loaded = 0;
  for (const std::string& f : list_files(sample("bad"))) {
    SCOPED_TRACE(f);
    for (uint16_t preference : {memory_preference::extended, memory_preference::source_file}) {
      ImageRecord r;
      DamageNote damage;
      if (read(f, r, &damage, preference) != st::ok) continue;
      EXPECT_TRUE(every_line_reads(r));
      ++loaded;
    }
  }
  EXPECT_GE(loaded, 2);
}

// What the compression program's reading from the file gives: for every sample, every bad file
// and a few layouts the reader takes, the status, the lines (read last line first, so that the
// decoding goes back to the strips it passed, and then first line first) and the damage note of
// the load.
TEST(TiffReader, RowsDecodedFromTheFileAreTheLoadedOnes) {
  REQUIRE_SAMPLES();
  std::vector<std::string> files = good_samples("tiff");
  for (const std::string& f : list_files(sample("bad"))) files.push_back(f);
  int decoded = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    ImageRecord loaded, kept;
    DamageNote loaded_damage, kept_damage;
    const Status s = open_tiff_for_compression(f, loaded, services(), &loaded_damage);
    ASSERT_EQ(open_tiff_rows_for_compression(f, kept, services(), &kept_damage), s);
    if (s != st::ok) continue;
    ASSERT_EQ(kept.bytes_per_line, loaded.bytes_per_line);
    ASSERT_EQ(kept.height, loaded.height);
    EXPECT_EQ(kept.orientation, loaded.orientation);
    Bytes want(loaded.bytes_per_line), got(loaded.bytes_per_line);
    for (int pass = 0; pass < 2; ++pass) {
      for (int32_t k = 0; k < loaded.height; ++k) {
        const int32_t y = pass == 0 ? loaded.height - 1 - k : k;
        ASSERT_EQ(read_image_line(loaded, want.data(), y, loaded.bytes_per_line), st::ok);
        ASSERT_EQ(read_image_line(kept, got.data(), y, kept.bytes_per_line), st::ok) << y;
        ASSERT_EQ(got, want) << "line " << y;
      }
    }
    EXPECT_STREQ(kept_damage.what(), loaded_damage.what());
    if ((kept.flags & image_flag::source_file) && !(loaded.flags & image_flag::source_file))
      ++decoded;
  }
  EXPECT_GE(decoded, 20);
}
