/*
 * Builds small GIF files in memory, loads them with read_gif and checks the record's pixels,
 * palette, status and damage note; sample files and synthetic streams are also compared pixel by
 * pixel with Pillow's decoding. GifParts describes a file, make_gif turns it into bytes, and load
 * writes those to a scratch file and reads them back. Pictures are checked with index_at or
 * picture_of, which hide the order in which the store keeps its rows. The gtest header has to come
 * before gif_fixtures.h, which uses EXPECT_EQ without including it.
 */
#include "imaging/formats/gif.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "imaging/base/byte_order.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/lzw.h"
#include "imaging/store/image_store.h"
#include "tests/imaging/formats/gif_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/memory_record.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The sub-path must bring its own leading slash, as in "/bad", because it is appended straight
// after "/gif".
std::string samples(const std::string& sub = "") {
  return std::string(SAMPLES_DIR) + "/gif" + sub;
}

// Leaves out the files under /bad/, which BadSamplesGiveAStatusOrABoundedPicture checks against a
// status for each name.
std::vector<std::string> good_samples() {
  std::vector<std::string> files;
  for (const std::string& f : list_files(samples()))
    if (f.find("/bad/") == std::string::npos) files.push_back(f);
  return files;
}

// What a file's own headers say, gathered apart from read_gif so that the loaded record can be
// checked against it.
struct Layout {
  GifScreen screen;
  GifImage image;
  uint32_t entries = 0;  // of the table in force
};

// The screen and first image descriptor of a file.
Layout layout_of(const std::string& path) {
  Layout l;
  platform::File file = platform::File::open_read(path);
  ByteReader in;
  EXPECT_TRUE(in.start(file, 4096, 4096, false));
  uint8_t head[kGifScreenSize];
  EXPECT_EQ(in.read(head, sizeof head), sizeof head);
  EXPECT_TRUE(parse_gif_screen(head, l.screen));
  uint8_t table[768];
  // The global table has to be read even though its colours are not used: the block search that
  // follows must start at the first byte after it. 768 bytes hold the largest table, 256 entries
  // of 3 bytes.
  if (l.screen.has_table()) {
    l.entries = l.screen.table_entries();
    in.read(table, 3 * l.entries);
  }
  EXPECT_EQ(find_gif_image(in, l.image), st::ok);
  // A local table replaces the global one for its image, so its size overrides the count taken
  // above. With neither table, entries stays 0.
  if (l.image.has_table()) l.entries = l.image.table_entries();
  return l;
}

// Index of pixel (x, y) of the picture (row 0 the top) in a loaded record.
uint8_t index_at(ImageRecord& r, uint32_t x, uint32_t y) {
  std::vector<uint8_t> line(r.bytes_per_line + 1);
  EXPECT_EQ(
      read_image_line(r, line.data(), static_cast<int32_t>(r.height - 1 - y), r.bytes_per_line),
      st::ok);
  return line[x];
}

// Collects the encoder's output as GIF sub-blocks, each a count byte followed by that many bytes.
// A chunk must hold 1 to 255 bytes: a larger count would not fit its byte, and a count of 0 would
// end the image data.
class BlockSink final : public LzwChunkSink {
 public:
  Status put(const uint8_t* bytes, size_t n) override {
    data.push_back(static_cast<uint8_t>(n));
    data.insert(data.end(), bytes, bytes + n);
    return st::ok;
  }
  Bytes data;
};

// A GIF file of one image, put together piece by piece.
struct GifParts {
  // With the defaults a whole picture needs 100 pixels. make_gif does not compare their number
  // with width times height, so a test can hand over fewer.
  uint16_t width = 10, height = 10;
  uint32_t global_entries = 4;  // 0: no global table
  uint32_t local_entries = 0;   // 0: no local table
  bool interlaced = false;
  bool comment = false;  // a comment extension before the image
  // Written as the minimum code size. The coded pixels must stay below 1 << root_bits, so the
  // default allows the indices 0 to 3.
  int root_bits = 2;
  Bytes pixels;                 // in the order the data holds them
  size_t end_after = SIZE_MAX;  // the end code after this many pixels
  Bytes raw_data;               // sub-blocks to use instead of the coded pixels
};

// Makes entries that all differ, since green falls by one each time, and the seed tells one table
// from another. Entry 3 with seed 1 is (22, 252, 2).
Bytes table_bytes(uint32_t entries, uint8_t seed) {
  Bytes t;
  for (uint32_t i = 0; i < entries; ++i)
    t.insert(t.end(), {uint8_t(i * 7 + seed), uint8_t(255 - i), uint8_t(i ^ seed)});
  return t;
}

// The size field of a packed byte, where a value n stands for 2 << n entries: 4 entries give 1 and
// 256 give 7. Sizes that are no power of two round up, which would promise more entries than
// table_bytes writes, so the tests use powers of two.
uint8_t table_bits(uint32_t entries) {
  uint8_t bits = 0;
  while ((2u << bits) < entries) ++bits;
  return bits;
}

Bytes make_gif(const GifParts& p) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  // Signature and logical screen take 13 bytes. The fields not set below stay 0, among them the
  // packed byte when there is no global table.
  b.resize(13);
  put_le16(&b[6], p.width);
  put_le16(&b[8], p.height);
  if (p.global_entries) b[10] = static_cast<uint8_t>(0x80 | table_bits(p.global_entries));
  Bytes global = table_bytes(p.global_entries, 1);
  b.insert(b.end(), global.begin(), global.end());
  // Two sub-blocks, of 3 and 2 bytes, so that the reader must follow the chain of counts to its
  // closing 0 and cannot stop after the first.
  if (p.comment) b.insert(b.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});
  b.insert(b.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});  // a graphic control extension
  uint8_t descriptor[kGifImageSize];
  GifImage image;
  image.width = p.width;
  image.height = p.height;
  // Bit 0x40 marks interlaced rows and bit 0x80 a local table, whose size goes in the low bits; 8
  // entries give 0x82.
  image.packed = static_cast<uint8_t>((p.interlaced ? 0x40 : 0) |
                                      (p.local_entries ? 0x80 | table_bits(p.local_entries) : 0));
  put_gif_image(image, descriptor);
  b.push_back(kGifImageSeparator);
  b.insert(b.end(), descriptor, descriptor + sizeof descriptor);
  Bytes local = table_bytes(p.local_entries, 9);
  b.insert(b.end(), local.begin(), local.end());
  b.push_back(static_cast<uint8_t>(p.root_bits));
  // Raw data goes in as it is, so it must bring its own count bytes and, where wanted, the closing
  // 0.
  if (!p.raw_data.empty()) {
    b.insert(b.end(), p.raw_data.begin(), p.raw_data.end());
  } else {
    BlockSink sink;
    // Chunks of at most 255 bytes keep each count within the one byte BlockSink writes.
    LzwEncoder encoder(gif_lzw(p.root_bits), sink, 255);
    EXPECT_EQ(encoder.start(), st::ok);
    // The default end_after of SIZE_MAX means every pixel; a smaller one makes finish write the
    // end code early, in data that is otherwise well formed.
    EXPECT_EQ(encoder.encode(p.pixels.data(), std::min(p.end_after, p.pixels.size())), st::ok);
    EXPECT_EQ(encoder.finish(), st::ok);
    b.insert(b.end(), sink.data.begin(), sink.data.end());
    b.push_back(0);
  }
  b.push_back(kGifTrailer);
  return b;
}

// Each call overwrites the same t.gif, so a test can afterwards hand that path to Pillow and have
// it decode the very bytes just loaded.
Status load(const ScratchDir& dir, const Bytes& bytes, ImageRecord& r,
            DamageNote* damage = nullptr) {
  write_file(dir.file("t.gif"), bytes);
  return read_gif(dir.file("t.gif"), r, kGifLoadLines, memory_preference::extended, 0, 0,
                  services(), damage);
}

}  // namespace

TEST(GifReader, LoadsTheFirstFrameAsPillowDecodesIt) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  std::set<uint32_t> table_sizes;
  int interlaced = 0, local = 0, smaller = 0, files = 0;
  for (const std::string& f : good_samples()) {
    SCOPED_TRACE(f);
    const Layout l = layout_of(f);
    ImageRecord r;
    DamageNote damage;
    ASSERT_EQ(read_gif(f, r, kGifLoadLines, memory_preference::extended, 0, 0, services(), &damage),
              st::ok);
    EXPECT_FALSE(damage.any()) << damage.what();
    EXPECT_EQ(r.width, l.image.width);
    EXPECT_EQ(r.height, l.image.height);
    EXPECT_EQ(r.bits_per_pixel, 8);
    EXPECT_EQ(r.format, 2);
    EXPECT_EQ(r.orientation, 0);
    EXPECT_EQ(r.palette_count, l.entries);
    // Slots past the table must be zero, so that no colours from elsewhere show up in the record.
    for (uint32_t s = l.entries; s < 256; ++s)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(r.palette[3 * s + c], 0) << "slot " << s;
    // Pillow shows the frame on its logical screen, grown to hold the frame.
    PillowPicture pic = pillow_decode(f);
    ASSERT_EQ(pic.mode, "P");
    size_t mismatches = 0;
    for (uint32_t y = 0; y < r.height; ++y) {
      for (uint32_t x = 0; x < r.width; ++x) {
        // The record holds only the frame, while Pillow's picture holds the screen, so the frame's
        // left and top offsets are added before comparing.
        const uint32_t px = l.image.left + x, py = l.image.top + y;
        ASSERT_LT(px, uint32_t(pic.width));
        ASSERT_LT(py, uint32_t(pic.height));
        const uint8_t ours = index_at(r, x, y);
        const uint8_t theirs = pic.pixels[size_t(py) * pic.width + px];
        // Index and colour must both agree: equal indices with different palettes, or equal
        // colours reached through different indices, count as mismatches.
        if (ours != theirs || std::memcmp(&r.palette[3 * ours], &pic.palette[3 * theirs], 3) != 0)
          ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0u);
    table_sizes.insert(l.entries);
    interlaced += l.image.interlaced();
    local += l.image.has_table();
    smaller += l.image.width < l.screen.width || l.image.height < l.screen.height;
    ++files;
  }
  // The samples cover what the reader must handle.
  EXPECT_EQ(table_sizes, (std::set<uint32_t>{2, 4, 8, 16, 32, 64, 128, 256}));
  EXPECT_GE(interlaced, 5);
  EXPECT_GE(local, 2);
  EXPECT_GE(smaller, 2);
  EXPECT_GE(files, 30);
}

TEST(GifReader, InterlacedRowsGoWhereTheyBelong) {
  // Rows of a 10-row image in the order its data holds them.
  const uint32_t order[] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  // Four passes make this order: every 8th row from 0 (0, 8), every 8th from 4 (4), every 4th from
  // 2 (2, 6), then the odd rows.
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(gif_interlaced_row(k, 10), order[k]);
  for (uint32_t h : {1u, 2u, 3u, 5u, 8u, 9u, 17u, 33u}) {
    std::set<uint32_t> rows;
    for (uint32_t k = 0; k < h; ++k) rows.insert(gif_interlaced_row(k, h));
    // As many different rows as the image has, with h - 1 the highest, means that no row is missed
    // or written twice. The small heights leave some passes empty.
    EXPECT_EQ(rows.size(), h);
    EXPECT_EQ(*rows.rbegin(), h - 1);
  }
  ScratchDir dir;
  GifParts p;
  p.interlaced = true;
  p.width = 3;
  // Each row is filled with its final row number modulo 4, in data order. Reading y % 4 back at
  // row y proves that the reader put the rows in place.
  for (uint32_t k = 0; k < 10; ++k) p.pixels.insert(p.pixels.end(), 3, uint8_t(order[k] % 4));
  ImageRecord r;
  ASSERT_EQ(load(dir, make_gif(p), r), st::ok);
  for (uint32_t y = 0; y < 10; ++y) EXPECT_EQ(index_at(r, 1, y), y % 4) << y;
}

TEST(GifReader, TablesFillTheFirstSlotsAndLocalOnesWin) {
  ScratchDir dir;
  struct Case {
    uint32_t global_entries, local_entries;
  } cases[] = {{4, 0}, {0, 8}, {256, 2}, {2, 256}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.global_entries) + " " + std::to_string(c.local_entries));
    GifParts p;
    p.global_entries = c.global_entries;
    p.local_entries = c.local_entries;
    p.comment = true;
    // Index 3 lies outside a table of 2 entries and has no colour at all without a table; the
    // reader must still keep the index as it is.
    p.pixels = Bytes(100, 3);
    ImageRecord r;
    ASSERT_EQ(load(dir, make_gif(p), r), st::ok);
    const uint32_t entries = c.local_entries ? c.local_entries : c.global_entries;
    // The seeds are those make_gif uses, 1 for the global and 9 for the local table. Entry 0 is
    // (1, 255, 1) in one and (9, 255, 9) in the other, so taking the wrong table shows at once.
    const Bytes table = table_bytes(entries, c.local_entries ? 9 : 1);
    EXPECT_EQ(r.palette_count, entries);
    EXPECT_EQ(r.bits_per_pixel, 8);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), r.palette));
    EXPECT_TRUE(
        std::all_of(r.palette + table.size(), r.palette + 768, [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(index_at(r, 9, 9), 3);
  }
}

TEST(GifReader, DamagedDataGivesABoundedPictureAndAWarning) {
  ScratchDir dir;
  GifParts p;
  // Rows hold 1, 2, 3, 1 and so on, never 0, so a pixel that reads 0 was not decoded from the
  // data.
  for (int i = 0; i < 100; ++i) p.pixels.push_back(uint8_t(1 + i / 10 % 3));
  const Bytes whole = make_gif(p);
  {  // the end code after three rows: the rows below stay as the store held them
    GifParts early = p;
    // 35 pixels are three whole rows and half of the fourth. Row 3 would begin with 1 if its
    // decoded half were stored, but it reads 0: an incomplete row is dropped.
    early.end_after = 35;
    ImageRecord r;
    DamageNote damage;
    ASSERT_EQ(load(dir, make_gif(early), r, &damage), st::ok);
    EXPECT_STREQ(damage.what(), "GIF image data ends before the last row");
    EXPECT_EQ(index_at(r, 0, 2), 3);
    EXPECT_EQ(index_at(r, 0, 3), 0);
    EXPECT_EQ(index_at(r, 9, 9), 0);
  }
  {  // the file ends inside the data
    // Takes away the trailer, the closing 0 and the last 10 bytes before them, so the data stops
    // without an end code.
    Bytes cut(whole.begin(), whole.end() - 12);
    ImageRecord r;
    DamageNote damage;
    ASSERT_EQ(load(dir, cut, r, &damage), st::ok);
    EXPECT_STREQ(damage.what(), "GIF image data ends before the last row");
    EXPECT_EQ(index_at(r, 0, 0), 1);
  }
  {  // a code the table does not hold yet: the clear code 4, the root 1, then 7 (3 bits each)
    GifParts corrupt = p;
    // Codes are packed from the lowest bit: 0xCC holds 100 and 001, and its top two bits with the
    // lowest bit of 0x01 make 111. After the clear code and one root the next free code is 6,
    // which a stream may already use, so 7 is the first that cannot be valid.
    corrupt.raw_data = {3, 0xCC, 0x01, 0x00};
    ImageRecord r;
    DamageNote damage;
    ASSERT_EQ(load(dir, make_gif(corrupt), r, &damage), st::ok);
    EXPECT_STREQ(damage.what(), "GIF image data is corrupt");
  }
}

// Image data of a minimum code size of 9 to 11 (as some encoders write it) and from encoders
// that send no clear code once the table is full, or send it late: decoded as Pillow decodes it.
TEST(GifReader, WideRootsAndFullTablesDecodeAsPillowDecodesThem) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  int compared = 0;
  for (int root : {2, 8, 9, 10, 11}) {
    for (size_t late : {size_t{0}, size_t{5}, SIZE_MAX}) {  // 0: the clear code in time
      SCOPED_TRACE(std::to_string(root) + " bits, clear " + std::to_string(late) + " codes late");
      GifParts p;
      p.width = 160;
      p.height = 100;
      p.global_entries = 256;
      p.root_bits = root;
      // Pixels are bytes, so roots of 9 to 11 bits still carry only the values 0 to 255.
      const uint32_t values = root < 8 ? 1u << root : 256;
      Bytes pixels(size_t{p.width} * p.height);
      // A fixed seed gives the same pixels on every run. With 256 values the noise hardly
      // compresses, so 16,000 pixels take far more codes than the 4096 a GIF table can hold.
      uint32_t noise = 5;
      for (uint8_t& v : pixels) {
        noise = noise * 1103515245 + 12345;
        v = static_cast<uint8_t>((noise >> 16) % values);
      }
      // Roots above 8 bits go through the late-clearing writer even for late = 0, where they clear
      // one code late.
      const Bytes data = late == 0 && root <= 8
                             ? lzw_stream(gif_lzw(root), pixels.data(), pixels.size())
                             : lzw_stream_clearing_late(gif_lzw(root), pixels.data(), pixels.size(),
                                                        late == 0 ? 1 : late);
      // Splits the stream into sub-blocks; 600 bytes would become 255, 255 and 90.
      for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        p.raw_data.push_back(static_cast<uint8_t>(n));
        p.raw_data.insert(p.raw_data.end(), data.begin() + long(at), data.begin() + long(at + n));
      }
      p.raw_data.push_back(0);
      const Bytes file = make_gif(p);
      ImageRecord r;
      DamageNote damage;
      ASSERT_EQ(load(dir, file, r, &damage), st::ok);
      EXPECT_FALSE(damage.any()) << damage.what();
      const PillowPicture pic = pillow_decode(dir.file("t.gif"));
      ASSERT_EQ(pic.mode, "P");
      ASSERT_EQ(pic.pixels, pixels);  // the fixture is what the encoder meant
      size_t mismatches = 0;
      for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
          if (index_at(r, x, y) != pic.pixels[size_t(y) * p.width + x]) ++mismatches;
      EXPECT_EQ(mismatches, 0u);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 15);
  // A file Pillow's makers met, of minimum code size 11.
  if (have_samples()) {
    const std::string f = samples("/bad/issue_2811.gif");
    ImageRecord r;
    DamageNote damage;
    ASSERT_EQ(read_gif(f, r, kGifLoadLines, memory_preference::extended, 0, 0, services(), &damage),
              st::ok);
    EXPECT_FALSE(damage.any()) << damage.what();
    const PillowPicture pic = pillow_decode(f);
    ASSERT_EQ(pic.width, r.width);
    ASSERT_EQ(pic.height, r.height);
    size_t mismatches = 0;
    for (uint32_t y = 0; y < r.height; ++y)
      for (uint32_t x = 0; x < r.width; ++x)
        if (index_at(r, x, y) != pic.pixels[size_t(y) * pic.width + x]) ++mismatches;
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(GifReader, RefusesWhatItCannotRead) {
  ScratchDir dir;
  GifParts p;
  p.pixels = Bytes(100, 1);
  const Bytes good = make_gif(p);
  ImageRecord r;
  EXPECT_EQ(read_gif("", r, kGifLoadLines, 2, 0, 0, services()), st::no_file_name);
  EXPECT_EQ(read_gif(dir.file("missing.gif"), r, kGifLoadLines, 2, 0, 0, services()),
            st::cannot_open);
  // A file too short for the signature and screen is no GIF at all, hence bad_file; the cuts below
  // keep the whole screen and give short_read.
  EXPECT_EQ(load(dir, {'G', 'I', 'F', '8', '9'}, r), st::bad_file);
  Bytes not_gif = good;
  not_gif[0] = 'J';
  EXPECT_EQ(load(dir, not_gif, r), st::bad_file);
  // A table, an extension or the descriptor cut short, and no image at all.
  for (size_t cut : {20u, 30u, 36u, 43u}) {
    EXPECT_EQ(load(dir, Bytes(good.begin(), good.begin() + cut), r), st::short_read) << cut;
  }
  // Keeps the 13-byte screen and the table of 4 entries, then ends the file where an image should
  // begin.
  Bytes trailer_only(good.begin(), good.begin() + 13 + 12);
  trailer_only.push_back(kGifTrailer);
  EXPECT_EQ(load(dir, trailer_only, r), st::short_read);
  for (uint8_t root : {0, 1, 12, 13}) {
    Bytes b = good;
    // The code size follows the screen (13), the table (12), the graphic control extension (8),
    // the separator (1) and the descriptor (9), at offset 43. Sizes 2 to 11 are accepted, so these
    // are the two on either side.
    b[13 + 12 + 8 + 10] = root;
    EXPECT_EQ(load(dir, b, r), st::bad_file) << int(root);
  }
  // A picture far larger than the file could decode to is refused before the store is taken.
  Bytes huge = good;
  // Width and height lie 5 and 7 bytes after the separator, behind left and top. The claim is over
  // four billion pixels from a very small file.
  put_le16(&huge[13 + 12 + 8 + 5], 65535);
  put_le16(&huge[13 + 12 + 8 + 7], 65535);
  EXPECT_EQ(load(dir, huge, r), st::bad_file);
}

TEST(GifReader, BadSamplesGiveAStatusOrABoundedPicture) {
  REQUIRE_SAMPLES();
  std::map<std::string, Status> expected = {
      {"decompression_bomb.gif", st::bad_file}, {"issue_2811.gif", st::ok},  // code size 11
      {"small_gif.gif", st::short_read},        {"zero-loop-count.gif", st::short_read},
      {"zero_width.gif", st::bad_file},         {"test_extents_transparency.gif", st::ok},
  };
  for (const std::string& f : list_files(samples("/bad"))) {
    SCOPED_TRACE(f);
    ImageRecord r;
    DamageNote damage;
    Status s =
        read_gif(f, r, kGifLoadLines, memory_preference::extended, 0, 0, services(), &damage);
    const std::string name = f.substr(f.rfind('/') + 1);
    // Checked before the lookup, because operator[] would add a default status for an unknown
    // name.
    ASSERT_TRUE(expected.count(name)) << "a new sample: say what it gives";
    EXPECT_EQ(s, expected[name]);
    if (s == st::ok) {
      // Multiplied in 64 bits so that a large picture cannot wrap round and match by accident.
      EXPECT_EQ(r.image_size, uint64_t{r.bytes_per_line} * r.height);
    }
  }
}

TEST(GifReader, FuzzFindingsGiveAStatusOrABoundedPicture) {
  const std::string dir = std::string(TEST_TOOLS_DIR) + "/../../fuzz/regressions/gif_fuzz";
  ScratchDir out;
  int files = 0;
  for (const std::string& f : list_files(dir)) {
    SCOPED_TRACE(f);
    ImageRecord r;
    if (read_gif(f, r, kGifLoadLines, memory_preference::extended, 0, 0, services()) != st::ok)
      continue;
    // What loads writes and reads back alike.
    ASSERT_EQ(write_gif(out.file("back.gif"), r, services()), st::ok);
    ImageRecord back;
    ASSERT_EQ(read_gif(out.file("back.gif"), back, kGifLoadLines, memory_preference::extended, 0, 0,
                       services()),
              st::ok);
    EXPECT_EQ(back.width, r.width);
    EXPECT_EQ(back.height, r.height);
    // picture_of gives the top row first whatever the orientation, so the two records need not
    // store their rows in the same order.
    EXPECT_EQ(picture_of(back), picture_of(r));
    ++files;
  }
  // Files that do not load are skipped above; without this count the test would pass even if none
  // loaded.
  EXPECT_GE(files, 1);
}

TEST(GifReader, OpenForCompressionReturnsTheLoadedRecord) {
  ScratchDir dir;
  GifParts p;
  for (int i = 0; i < 100; ++i) p.pixels.push_back(uint8_t(i / 10 % 4));
  write_file(dir.file("c.gif"), make_gif(p));
  {
    ImageRecord r;
    ASSERT_EQ(
        open_gif_for_compression(dir.file("c.gif"), r, memory_preference::extended, services()),
        st::ok);
    EXPECT_EQ(r.width, 10);
    EXPECT_EQ(r.orientation, 0);
    EXPECT_EQ(r.flags & image_flag::grey, 0);
    // The rows are not interlaced, so the order of the data is already top row first.
    EXPECT_EQ(picture_of(r), p.pixels);
  }
  ImageRecord r;
  write_file(dir.file("n.gif"), {'N', 'O', 'P', 'E'});
  EXPECT_EQ(open_gif_for_compression(dir.file("n.gif"), r, memory_preference::extended, services()),
            st::bad_file);
}
