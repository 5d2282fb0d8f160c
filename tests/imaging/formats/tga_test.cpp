#include "imaging/formats/tga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imaging/base/byte_order.h"
#include "imaging/formats/record_rows.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

uint8_t expand5(unsigned c) {
  return c ? static_cast<uint8_t>((c << 3) | 7) : 0;
}

// The TGA files written by Pillow and ImageMagick, and the samples of real programs.
std::vector<std::string> peer_tga_files(const ScratchDir& dir) {
  RunResult r = run_program(python_with_pillow(),
                            {std::string(TEST_TOOLS_DIR) + "/write_tga_fixtures.py", dir.path()});
  EXPECT_EQ(r.exit_status, 0) << r.output;
  std::vector<std::string> files;
  for (const std::string& f : list_files(dir.path()))
    if (f.ends_with(".tga")) files.push_back(f);
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/tga"))
    if (f.find("/bad/") == std::string::npos) files.push_back(f);
  return files;
}

// A record's lines as stored, top row first and left to right, as Pillow presents pictures.
std::vector<uint8_t> top_down(ImageRecord& r) {
  const uint32_t m = (r.bits_per_pixel + 7u) / 8u, row = r.width * m;
  std::vector<uint8_t> out(size_t(row) * r.height), line(r.bytes_per_line);
  const bool top_first = r.orientation & 2, right_first = r.orientation & 1;
  for (int32_t k = 0; k < r.height; ++k) {
    int32_t y = top_first ? k : r.height - 1 - k;
    EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    for (uint32_t x = 0; x < r.width; ++x) {
      uint32_t from = right_first ? r.width - 1 - x : x;
      std::memcpy(&out[size_t(k) * row + x * m], &line[from * m], m);
    }
  }
  return out;
}

TgaHeader header_of(const std::string& path) {
  Bytes b = read_file(path);
  b.resize(18);
  TgaHeader h;
  parse_tga_header(b.data(), h);
  return h;
}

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

namespace {

// A record filled in memory: pixel (x, y) of line y gets bytes from a pattern.
ImageRecord memory_record(uint16_t w, uint16_t h, uint16_t bits, uint8_t orientation,
                          uint8_t colour_order) {
  ImageRecord r;
  r.format = 4;
  init_image_record(r, w, h, bits);
  r.orientation = orientation;
  r.colour_order = colour_order;
  for (int i = 0; i < 256; ++i) {
    r.palette[3 * i] = uint8_t(i * 3);
    r.palette[3 * i + 1] = uint8_t(255 - i);
    r.palette[3 * i + 2] = uint8_t(i * 7);
  }
  EXPECT_EQ(allocate_image_store(r, memory_preference::any, services()), st::ok);
  std::vector<uint8_t> line(r.bytes_per_line);
  for (int32_t y = 0; y < h; ++y) {
    for (uint32_t i = 0; i < line.size(); ++i) line[i] = uint8_t(i * 13 + y * 29 + 5);
    EXPECT_EQ(write_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
  }
  return r;
}

// The red, green, blue of pixel x of record line y, as the writer's table defines them.
std::array<int, 3> record_rgb(ImageRecord& r, int32_t y, uint32_t x) {
  std::vector<uint8_t> line(r.bytes_per_line);
  EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
  const uint16_t bits = r.bits_per_pixel;
  if (bits <= 8) {
    unsigned idx = bits == 8   ? line[x]
                   : bits == 4 ? (line[x / 2] >> (x % 2 ? 0 : 4)) & 15
                               : (line[x / 8] >> (7 - x % 8)) & 1;
    return {r.palette[3 * idx], r.palette[3 * idx + 1], r.palette[3 * idx + 2]};
  }
  if (bits == 16) {
    uint16_t w = get_le16(&line[2 * x]);
    return {expand5((w >> 10) & 31), expand5((w >> 5) & 31), expand5(w & 31)};
  }
  const uint8_t* p = &line[x * (bits / 8)];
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
    EXPECT_EQ(get_le16(&file[5]), 256);
    EXPECT_EQ(file[7], 24);
    EXPECT_EQ(file.size(), 18u + 768 + 19 * 7);
    PillowPicture pic = pillow_decode(path);
    ASSERT_EQ(pic.mode, "P");
    if (bits > 8) continue;  // the reduction has its own tests
    for (int32_t k = 0; k < 7; ++k)
      for (uint32_t x = 0; x < 19; ++x) {
        uint8_t idx = pic.pixels[size_t(k) * 19 + x];
        std::array<int, 3> want = record_rgb(r, 6 - k, x);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(pic.palette[3 * idx + c], want[c]);
      }
  }
  ImageRecord r = memory_record(4, 4, 24, 0, 1);
  EXPECT_EQ(write_tga(dir.file("x.tga"), r, 12, services()), st::bad_output_depth);
  EXPECT_EQ(write_tga(dir.file("no/such/dir/x.tga"), r, 24, services()), st::cannot_create);
}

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
