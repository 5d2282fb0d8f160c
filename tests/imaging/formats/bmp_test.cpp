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

std::string sample(const std::string& name) {
  return std::string(SAMPLES_DIR) + "/bmp/" + name;
}

Status read(const std::string& path, ImageRecord& r, DamageNote* damage = nullptr,
            uint16_t preference = memory_preference::extended) {
  return read_bmp(path, r, kLoadLines, preference, 0, 0, services(), damage);
}

// Pixels that differ, channel by channel in units of the given channel widths.
size_t mismatches(const Picture& ours, const Picture& theirs, const int bits[3]) {
  if (ours.pixels.size() != theirs.pixels.size()) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < ours.pixels.size(); i += 3)
    for (int c = 0; c < 3; ++c)
      if (our_units(ours.pixels[i + c], bits[c]) != peer_units(theirs.pixels[i + c], bits[c])) {
        ++n;
        break;
      }
  return n;
}
constexpr int kEightBits[3] = {8, 8, 8};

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

TEST(BmpReader, TrueColourRowsStayInTheFileForTheCompressor) {
  REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    Status want;
    bool in_file;
    uint8_t orientation;
  } cases[] = {
      {"rgb24.bmp", st::ok, true, 0},           {"Info_R8_G8_B8_Top_Down.bmp", st::ok, true, 2},
      {"rgb32.bmp", st::ok, true, 0},           {"rgb16.bmp", st::ok, true, 0},
      {"rgb16-565.bmp", st::ok, false, 2},   // converted to 24 bits on loading
      {"rgb32-xbgr.bmp", st::ok, false, 2},  // bytes reordered on loading
      {"pal8.bmp", st::ok, false, 2},           {"pal8rle.bmp", st::ok, false, 2},
      {"pal4.bmp", st::too_few_bits, false, 2}, {"pal1.bmp", st::too_few_bits, false, 2},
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

namespace {

void expect_peers_read(const std::string& path, const Picture& want, const ScratchDir& dir) {
  EXPECT_EQ(mismatches(pillow_any_rgb(path), want, kEightBits), 0u) << "Pillow";
  EXPECT_EQ(mismatches(magick_rgb(path, dir.file("m.ppm")), want, kEightBits), 0u) << "ImageMagick";
}

}  // namespace

TEST(BmpWriter, WritesWhatPeersRead) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  struct Source {
    uint16_t width, bits;
    uint8_t orientation;
  } sources[] = {{101, 8, 2}, {101, 8, 0}, {19, 4, 0}, {17, 1, 2}, {6, 2, 2}};
  for (BmpForm form : {BmpForm::windows, BmpForm::os2}) {
    for (const Source& s : sources) {
      SCOPED_TRACE(std::to_string(s.width) + " wide, " + std::to_string(s.bits) + " bits, form " +
                   std::to_string(int(form)));
      ImageRecord r = memory_record(s.width, 9, s.bits, s.orientation, 1, services());
      const std::string path = dir.file("out.bmp");
      ASSERT_EQ(write_bmp(path, r, form, services()), st::ok);
      expect_peers_read(path, record_rgb(r), dir);
      ImageRecord back;
      ASSERT_EQ(read(path, back), st::ok);
      EXPECT_EQ(record_rgb(back).pixels, record_rgb(r).pixels);
    }
    // A true-colour record is reduced to 256 colours first.
    ImageRecord t = memory_record(30, 20, 24, 0, 1, services());
    const std::string path = dir.file("reduced.bmp");
    ASSERT_EQ(write_bmp(path, t, form, services()), st::ok);
    ImageRecord back;
    ASSERT_EQ(read(path, back), st::ok);
    EXPECT_EQ(back.bits_per_pixel, 8);
    EXPECT_GT(psnr(record_rgb(back), record_rgb(t)), 20.0);
    expect_peers_read(path, record_rgb(back), dir);
  }
}

TEST(BmpWriter, HeaderFacts) {
  ScratchDir dir;
  {  // /PM8 of 100 x 10: core header, 256 x 3 palette bytes, pixels at 794, rows of 100 bytes
    ImageRecord r = memory_record(100, 10, 8, 2, 1, services());
    ASSERT_EQ(write_bmp(dir.file("pm8.bmp"), r, BmpForm::os2, services()), st::ok);
    Bytes f = read_file(dir.file("pm8.bmp"));
    EXPECT_EQ(f.size(), 794u + 100 * 10);
    EXPECT_EQ(get_le32(&f[2]), f.size());
    EXPECT_EQ(get_le32(&f[10]), 794u);
    EXPECT_EQ(get_le32(&f[14]), 12u);
    EXPECT_EQ(get_le16(&f[18]), 100);
    EXPECT_EQ(get_le16(&f[20]), 10);
    EXPECT_EQ(get_le16(&f[22]), 1);
    EXPECT_EQ(get_le16(&f[24]), 8);
    EXPECT_EQ(f[26], r.palette[2]);  // blue, green, red of slot 0
    EXPECT_EQ(f[27], r.palette[1]);
    EXPECT_EQ(f[28], r.palette[0]);
    Bytes line(r.bytes_per_line);
    ASSERT_EQ(read_image_line(r, line.data(), 9, r.bytes_per_line), st::ok);  // the bottom line
    EXPECT_EQ(Bytes(f.begin() + 794, f.begin() + 894), Bytes(line.begin(), line.begin() + 100));
  }
  {  // /BMP8 of 101 wide: rows padded to 104 bytes with zeros
    ImageRecord r = memory_record(101, 3, 8, 0, 1, services());
    ASSERT_EQ(write_bmp(dir.file("b8.bmp"), r, BmpForm::windows, services()), st::ok);
    Bytes f = read_file(dir.file("b8.bmp"));
    EXPECT_EQ(f.size(), 1078u + 104 * 3);
    EXPECT_EQ(get_le32(&f[10]), 1078u);
    EXPECT_EQ(get_le32(&f[14]), 40u);
    EXPECT_EQ(get_le32(&f[18]), 101u);
    EXPECT_EQ(get_le32(&f[22]), 3u);
    EXPECT_EQ(get_le16(&f[28]), 8);
    EXPECT_EQ(get_le32(&f[30]), 0u);
    EXPECT_EQ(get_le32(&f[34]), 104u * 3);
    EXPECT_EQ(get_le32(&f[46]), 0u);
    for (int y = 0; y < 3; ++y)
      for (int k = 101; k < 104; ++k) EXPECT_EQ(f[1078 + 104 * y + k], 0);
  }
  ImageRecord r = memory_record(4, 4, 8, 0, 1, services());
  EXPECT_EQ(write_bmp(dir.file("no/such/dir/x.bmp"), r, BmpForm::windows, services()),
            st::cannot_create);
  ImageRecord empty;
  EXPECT_EQ(write_bmp(dir.file("e.bmp"), empty, BmpForm::windows, services()), st::zero_size);
}

TEST(BmpStreamWriter, PicturesComeOutTheRightWayUpInEitherArrivalOrder) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  for (BmpForm form : {BmpForm::windows, BmpForm::os2})
    for (int pixel_bytes : {1, 2, 3, 4})
      for (bool top_down : {false, true}) {
        SCOPED_TRACE(std::to_string(pixel_bytes) + " bytes, top down " + std::to_string(top_down));
        PictureFacts facts;
        facts.width = 13;
        facts.height = 11;
        facts.pixel_bytes = pixel_bytes;
        facts.grey = pixel_bytes == 1;
        facts.top_down = top_down;
        Bytes rows = picture_rows(13, 11, pixel_bytes);
        const std::string path = dir.file("s.bmp");
        BmpStreamWriter writer(path, form);
        ASSERT_EQ(stream(writer, facts, rows, 4), st::ok);
        expect_peers_read(path, rows_as_rgb(rows, 13, 11, pixel_bytes), dir);
      }
}

TEST(BmpStreamWriter, FileLayout) {
  ScratchDir dir;
  PictureFacts facts;
  facts.width = 10;
  facts.height = 7;
  Bytes rows = picture_rows(10, 7, 3);
  // Rows of 32 bytes (30 of pixels, 2 of zeros), bottom row first, after a 54-byte header.
  Bytes want(54, 0);
  for (int k = 6; k >= 0; --k) {
    want.insert(want.end(), rows.begin() + k * 30, rows.begin() + (k + 1) * 30);
    want.insert(want.end(), {0, 0});
  }
  for (bool top_down : {false, true}) {
    facts.top_down = top_down;
    BmpStreamWriter writer(dir.file("w.bmp"), BmpForm::windows);
    ASSERT_EQ(stream(writer, facts, rows, top_down ? 3 : 7), st::ok);
    Bytes f = read_file(dir.file("w.bmp"));
    ASSERT_EQ(f.size(), 32u * 7 + 54);
    EXPECT_EQ(get_le32(&f[2]), 32u * 7 + 54);
    EXPECT_EQ(get_le32(&f[10]), 54u);
    EXPECT_EQ(get_le32(&f[14]), 40u);
    EXPECT_EQ(get_le32(&f[18]), 10u);
    EXPECT_EQ(get_le32(&f[22]), 7u);
    EXPECT_EQ(get_le16(&f[26]), 1);
    EXPECT_EQ(get_le16(&f[28]), 24);
    EXPECT_EQ(get_le32(&f[30]), 0u);
    EXPECT_EQ(get_le32(&f[34]), 32u * 7);
    EXPECT_EQ(Bytes(f.begin() + 38, f.begin() + 54), Bytes(16, 0));
    EXPECT_EQ(Bytes(f.begin() + 54, f.end()), Bytes(want.begin() + 54, want.end()));
  }
  {  // the OS/2 form: a 12-byte core header, pixels at 26
    facts.top_down = false;
    BmpStreamWriter writer(dir.file("o.bmp"), BmpForm::os2);
    ASSERT_EQ(stream(writer, facts, rows, 2), st::ok);
    Bytes f = read_file(dir.file("o.bmp"));
    ASSERT_EQ(f.size(), 32u * 7 + 26);
    EXPECT_EQ(get_le32(&f[10]), 26u);
    EXPECT_EQ(get_le32(&f[14]), 12u);
    EXPECT_EQ(get_le16(&f[18]), 10);
    EXPECT_EQ(get_le16(&f[20]), 7);
    EXPECT_EQ(get_le16(&f[24]), 24);
    EXPECT_EQ(Bytes(f.begin() + 26, f.end()), Bytes(want.begin() + 54, want.end()));
  }
}

TEST(BmpWriters, AFailedWriteLeavesAnExistingTargetAsItWas) {
  ScratchDir dir;
  const std::string path = dir.file("kept.bmp");
  const Bytes before = {'k', 'e', 'e', 'p'};
  write_file(path, before);
  ImageRecord no_lines;  // a record of a size, without storage: its first line read fails
  init_image_record(no_lines, 4, 4, 8);
  EXPECT_EQ(write_bmp(path, no_lines, BmpForm::windows, services()), st::no_storage);
  EXPECT_EQ(read_file(path), before);
  PictureFacts facts;
  facts.width = 2;
  facts.height = 2;
  {
    BmpStreamWriter unfinished(path, BmpForm::windows);
    ASSERT_EQ(unfinished.start(facts), st::ok);
    const uint8_t row[6] = {};
    ASSERT_EQ(unfinished.write_rows(row, 1), st::ok);
  }
  EXPECT_EQ(read_file(path), before);
  BmpStreamWriter finished(path, BmpForm::windows);
  const uint8_t rows[12] = {};
  ASSERT_EQ(finished.start(facts), st::ok);
  ASSERT_EQ(finished.write_rows(rows, 2), st::ok);
  ASSERT_EQ(finished.finish(), st::ok);
  EXPECT_EQ(read_file(path).size(), 54u + 2 * 8);
  EXPECT_EQ(finished.finish(), st::not_started);
}

TEST(BmpStreamWriter, MissingRowsAreBlackAndExtraRowsRefused) {
  ScratchDir dir;
  PictureFacts facts;
  facts.width = 2;
  facts.height = 3;
  facts.top_down = true;
  BmpStreamWriter writer(dir.file("m.bmp"), BmpForm::windows);
  EXPECT_EQ(writer.write_rows(nullptr, 0), st::not_started);
  ASSERT_EQ(writer.start(facts), st::ok);
  const uint8_t top[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(writer.write_rows(top, 1), st::ok);
  ASSERT_EQ(writer.finish(), st::ok);
  Bytes f = read_file(dir.file("m.bmp"));
  ASSERT_EQ(f.size(), 54u + 3 * 8);
  EXPECT_EQ(Bytes(f.begin() + 54, f.end()),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}));

  BmpStreamWriter more(dir.file("x.bmp"), BmpForm::windows);
  ASSERT_EQ(more.start(facts), st::ok);
  const uint8_t four[24] = {};
  EXPECT_EQ(more.write_rows(four, 4), st::line_out_of_range);

  BmpStreamWriter nowhere(dir.file("no/such/dir/x.bmp"), BmpForm::windows);
  EXPECT_EQ(nowhere.start(facts), st::cannot_create);
  facts.height = 70000;
  BmpStreamWriter tall(dir.file("t.bmp"), BmpForm::os2);
  EXPECT_EQ(tall.start(facts), st::bad_file);  // the core header holds 16-bit sizes
}
