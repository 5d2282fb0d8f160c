#include "imaging/formats/tiff_strips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "imaging/base/byte_order.h"
#include "imaging/formats/lzw.h"
#include "imaging/formats/palette.h"
#include "imaging/formats/run_length.h"
#include "tests/support/files.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/pillow_tiff.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"

namespace {

using Bytes = std::vector<uint8_t>;

TiffStripFormat format_of(const PillowTiff& t) {
  TiffStripFormat f;
  f.width = static_cast<uint32_t>(t.number("width"));
  f.samples = static_cast<uint16_t>(t.number("samples"));
  f.bits_per_sample = static_cast<uint16_t>(numbers(t.facts.at("bits")).front());
  f.photometric = static_cast<uint16_t>(t.number("photometric"));
  f.compression = static_cast<uint16_t>(t.number("compression"));
  f.predictor = static_cast<uint16_t>(t.number("predictor"));
  f.big_endian = t.facts.at("order") == "MM";
  return f;
}

// The record lines that decoding every strip of a file gives, top row first.
struct Loaded {
  std::vector<Bytes> lines;
  DamageNote damage;
};

Loaded decode_strips(const std::string& path, const PillowTiff& t, const TiffStripFormat& f) {
  Loaded out;
  const Bytes file = read_file(path);
  const uint64_t height = t.number("height");
  const uint64_t per_strip = std::min<uint64_t>(t.number("rows_per_strip"), height);
  const std::vector<uint64_t> offsets = numbers(t.facts.at("offsets"));
  const std::vector<uint64_t> counts = numbers(t.facts.at("counts"));
  const uint64_t row_bytes = tiff_row_bytes(f);
  const uint32_t line_bytes = (f.width * tiff_record_bits(f) + 7) / 8;
  EXPECT_EQ(offsets.size(), counts.size());
  for (size_t s = 0; s < offsets.size() && out.lines.size() < height; ++s) {
    const uint64_t rows = std::min(per_strip, height - out.lines.size());
    Bytes decoded(rows * row_bytes);
    EXPECT_LE(offsets[s] + counts[s], file.size());
    size_t produced = 0;
    EXPECT_EQ(decode_tiff_strip(f, file.data() + offsets[s], counts[s], decoded.data(),
                                decoded.size(), produced, &out.damage),
              st::ok)
        << "strip " << s;
    EXPECT_EQ(produced, decoded.size()) << "strip " << s;
    for (uint64_t r = 0; r < rows; ++r) {
      Bytes line(line_bytes);
      tiff_row_to_record(f, decoded.data() + r * row_bytes, line.data());
      out.lines.push_back(line);
    }
  }
  return out;
}

uint8_t packed_value(const Bytes& line, uint32_t x, uint16_t bits) {
  if (bits == 8) return line[x];
  if (bits == 4) return (line[x / 2] >> (x % 2 ? 0 : 4)) & 15;
  return (line[x / 8] >> (7 - x % 8)) & 1;
}

// The ColorMap as the file stores it.
Bytes colour_map_bytes(const PillowTiff& t, bool big_endian) {
  Bytes out;
  for (uint64_t v : numbers(t.facts.at("colour_map"))) {
    const uint8_t hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
    out.insert(out.end(), big_endian ? std::initializer_list<uint8_t>{hi, lo}
                                     : std::initializer_list<uint8_t>{lo, hi});
  }
  return out;
}

// Compares the decoded lines of a file with Pillow's pixels; the count of differing pixels.
size_t mismatches(const PillowTiff& t, const TiffStripFormat& f, const Loaded& loaded) {
  const uint16_t bits = tiff_record_bits(f);
  const std::string kind = t.facts.at("kind");
  uint8_t palette[768];
  if (kind == "index") {
    const Bytes map = colour_map_bytes(t, f.big_endian);
    const uint32_t entries = static_cast<uint32_t>(map.size() / 6);
    EXPECT_EQ(tiff_colour_map_to_palette(map.data(), entries, f.big_endian, palette),
              std::min<uint32_t>(entries, 256));
    for (uint32_t i = 0; i < std::min<uint32_t>(entries, 256); ++i)
      EXPECT_EQ(std::memcmp(palette + 3 * i, &t.palette[3 * i], 3), 0) << "slot " << i;
  } else if (kind == "grey") {
    tiff_grey_palette(f.photometric, bits, palette);
  }
  size_t differ = 0;
  for (size_t y = 0; y < loaded.lines.size(); ++y) {
    const Bytes& line = loaded.lines[y];
    for (uint32_t x = 0; x < f.width; ++x) {
      const size_t i = y * f.width + x;
      bool same;
      if (kind == "rgb") {
        same = std::equal(line.begin() + 3 * x, line.begin() + 3 * x + 3, &t.pixels[3 * i]);
      } else if (kind == "index") {
        same = packed_value(line, x, bits) == t.pixels[i];
      } else if (bits == 8) {
        same = line[x] == t.pixels[i];  // grey levels, min-is-white ones inverted
      } else {
        // Pillow scales 4-bit levels to n x 17; the record's palette gives 16 n + 8 or 247 - 16 n.
        const uint8_t level = palette[3 * packed_value(line, x, bits)];
        same = bits == 4 ? level >> 4 == t.pixels[i] / 17 : level == t.pixels[i];
      }
      differ += !same;
    }
  }
  return differ;
}

std::string samples(const std::string& sub = "") {
  return std::string(SAMPLES_DIR) + "/tiff" + sub;
}

}  // namespace

TEST(TiffStrips, SampleStripsDecodeToWhatPillowReads) {
  REQUIRE_PILLOW();
  REQUIRE_SAMPLES();
  std::vector<std::string> files;
  for (const std::string& f : list_files(samples()))
    if (f.find("/bad/") == std::string::npos && f.find("/unsupported/") == std::string::npos)
      files.push_back(f);
  files.push_back(samples("/unsupported/rgb-3c-16b.tiff"));  // 16 bits a sample load as 8
  std::map<Status, int> outcomes;
  std::set<uint16_t> compressions;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    PillowTiff t = pillow_tiff(path);
    ASSERT_TRUE(t.ok);
    if (t.number("planar") != 1) continue;       // the reader's to put together
    if (t.number("photometric") == 6) continue;  // the reader's to convert
    const TiffStripFormat f = format_of(t);
    const Status check = check_tiff_strip_format(f);
    ++outcomes[check];
    if (check != st::ok) {
      // JPEG pictures, which the reader refuses.
      EXPECT_TRUE(f.compression == 6 || f.compression == 7) << check;
      continue;
    }
    ASSERT_NE(t.facts.at("kind"), "none") << "Pillow cannot decode it";
    compressions.insert(f.compression);
    const Loaded loaded = decode_strips(path, t, f);
    EXPECT_FALSE(loaded.damage.any()) << loaded.damage.what();
    ASSERT_EQ(loaded.lines.size(), t.number("height"));
    EXPECT_EQ(mismatches(t, f, loaded), 0u);
  }
  EXPECT_GE(outcomes[st::ok], 30);
  EXPECT_EQ(compressions, (std::set<uint16_t>{1, 5, 32773}));
}

TEST(TiffStrips, EveryPredictorLayoutDecodesAsPillowReads) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  // Pictures of every layout: grey, grey with alpha, RGB, RGBA, by Pillow, then written by
  // ImageMagick in both byte orders at 8 and 16 bits, with several strips.
  RunResult made = run_program(
      python_with_pillow(),
      {"-c",
       "import sys\nfrom PIL import Image\nfor m in ('L','LA','RGB','RGBA'):\n"
       " im = Image.new(m, (37, 23))\n"
       " im.putdata([tuple((x * 7 + y * 13 + c * 50 + (x * y) % 5) % 256 for c in range(len(m)))"
       " if len(m) > 1 else (x * 11 + y * 3) % 256 for y in range(23) for x in range(37)])\n"
       " im.save(sys.argv[1] + '/' + m + '.png')\n",
       dir.path()});
  ASSERT_EQ(made.exit_status, 0) << made.output;
  std::map<std::string, PillowPicture> sources;
  for (const char* mode : {"L", "LA", "RGB", "RGBA"})
    sources[mode] = pillow_decode(dir.file(std::string(mode) + ".png"));
  struct Coding {
    const char* name;
    std::vector<std::string> options;
  } codings[] = {{"lzw-predictor", {"-compress", "LZW", "-define", "tiff:predictor=2"}},
                 {"lzw", {"-compress", "LZW"}},
                 {"packbits", {"-compress", "RLE"}},
                 {"none", {"-compress", "None"}}};
  int compared = 0;
  for (const char* mode : {"L", "LA", "RGB", "RGBA"}) {
    for (const char* depth : {"8", "16"}) {
      for (const char* endian : {"lsb", "msb"}) {
        for (const Coding& c : codings) {
          for (const char* photometric : {"", "min-is-white"}) {
            if (*photometric && std::string(mode) != "L") continue;
            const std::string name = std::string(mode) + "-" + depth + "-" + endian + "-" + c.name +
                                     (*photometric ? "-miw" : "") + ".tif";
            SCOPED_TRACE(name);
            std::vector<std::string> args = {dir.file(std::string(mode) + ".png"),
                                             "-depth",
                                             depth,
                                             "-define",
                                             std::string("tiff:endian=") + endian,
                                             "-define",
                                             "tiff:rows-per-strip=5"};
            if (*photometric) args.insert(args.end(), {"-define", "tiff:photometric=min-is-white"});
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(dir.file(name));
            RunResult r = run_program("/usr/bin/convert", args);
            ASSERT_EQ(r.exit_status, 0) << r.output;
            PillowTiff t = pillow_tiff(dir.file(name));
            ASSERT_TRUE(t.ok);
            const TiffStripFormat f = format_of(t);
            ASSERT_EQ(check_tiff_strip_format(f), st::ok);
            EXPECT_EQ(f.big_endian, std::string(endian) == "msb");
            EXPECT_EQ(f.bits_per_sample, std::stoi(depth));
            EXPECT_GT(numbers(t.facts.at("offsets")).size(), 1u);
            const Loaded loaded = decode_strips(dir.file(name), t, f);
            EXPECT_FALSE(loaded.damage.any()) << loaded.damage.what();
            ASSERT_EQ(loaded.lines.size(), 23u);
            // The source's pixels (ImageMagick keeps them as the high bytes of 16-bit samples
            // and inverts min-is-white ones), and Pillow's reading where it has one.
            const PillowPicture& src = sources[mode];
            const size_t colours = src.channels() >= 3 ? 3 : 1;
            size_t differ = 0;
            for (size_t y = 0; y < 23; ++y)
              for (size_t x = 0; x < 37; ++x)
                differ += !std::equal(loaded.lines[y].begin() + colours * x,
                                      loaded.lines[y].begin() + colours * (x + 1),
                                      &src.pixels[(y * 37 + x) * src.channels()]);
            EXPECT_EQ(differ, 0u);
            if (t.facts.at("kind") != "none") {
              EXPECT_EQ(mismatches(t, f, loaded), 0u);
            }
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 80);
}

namespace {

Bytes lzw_strip(const LzwFlavour& flavour, const Bytes& rows) {
  return lzw_stream(flavour, rows.data(), rows.size());
}

// A little-endian TIFF of one 8-bit grey strip, uncompressed or LZW.
Bytes grey_tiff(uint16_t width, uint16_t height, uint16_t compression, const Bytes& strip) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint16_t entries = 9;
  const uint32_t data_at = 8 + 2 + entries * 12 + 4;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    Bytes e(12, 0);
    put_le16(&e[0], tag);
    put_le16(&e[2], type);
    put_le32(&e[4], 1);
    if (type == 3) {
      put_le16(&e[8], static_cast<uint16_t>(value));
    } else {
      put_le32(&e[8], value);
    }
    b.insert(b.end(), e.begin(), e.end());
  };
  b.resize(10);
  put_le16(&b[8], entries);
  entry(256, 3, width);
  entry(257, 3, height);
  entry(258, 3, 8);
  entry(259, 3, compression);
  entry(262, 3, 1);
  entry(273, 4, data_at);
  entry(277, 3, 1);
  entry(278, 3, height);
  entry(279, 4, static_cast<uint32_t>(strip.size()));
  b.insert(b.end(), 4, 0);
  b.insert(b.end(), strip.begin(), strip.end());
  return b;
}

}  // namespace

TEST(TiffStrips, LibtiffReadsTheLzwEncoderStrips) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  const uint16_t w = 301, h = 97;
  Bytes rows(size_t{w} * h);
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = static_cast<uint8_t>(i % 7 == 0 ? i * 31 : (i / w) * 3);
  for (const LzwFlavour& flavour : {kTiffLzw, kOldTiffLzw}) {
    SCOPED_TRACE(flavour.early_change ? "TIFF 6.0" : "old style");
    const Bytes strip = lzw_strip(flavour, rows);
    write_file(dir.file("lzw.tif"), grey_tiff(w, h, 5, strip));
    PillowTiff t = pillow_tiff(dir.file("lzw.tif"));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.pixels, rows);
    // And the strip decodes back, old style told by its first bytes.
    TiffStripFormat f = format_of(t);
    Bytes back(rows.size());
    size_t produced;
    ASSERT_EQ(decode_tiff_strip(f, strip.data(), strip.size(), back.data(), back.size(), produced),
              st::ok);
    EXPECT_EQ(back, rows);
  }
}

TEST(TiffStrips, DamagedStripsGiveWhatTheyHoldAndANote) {
  TiffStripFormat f;
  f.width = 40;
  Bytes rows(40 * 10);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7 % 251);
  struct Case {
    const char* what;
    uint16_t compression;
    Bytes data;
    Status status;
    size_t produced;  // SIZE_MAX: some, not all
    const char* note;
  };
  Bytes lzw = lzw_strip(kTiffLzw, rows);
  Bytes lzw_cut(lzw.begin(), lzw.begin() + lzw.size() / 2);
  // The clear code, the root 0, then 400, far above the next free code (9 bits each).
  const Bytes lzw_bad = {0x80, 0x00, 0x32, 0x00};
  Bytes raw_cut(rows.begin(), rows.begin() + 130);
  Bytes packbits;
  for (size_t at = 0; at < 200; at += 100) {
    packbits.push_back(99);
    packbits.insert(packbits.end(), rows.begin() + at, rows.begin() + at + 100);
  }
  const Case cases[] = {
      {"LZW cut short", 5, lzw_cut, st::ok, SIZE_MAX, "TIFF strip data ends early"},
      {"LZW corrupt", 5, lzw_bad, st::bad_file, 1, "TIFF strip data is corrupt"},
      {"uncompressed cut short", 1, raw_cut, st::ok, 130, "TIFF strip data ends early"},
      {"PackBits cut short", 32773, packbits, st::ok, 200, "TIFF strip data ends early"},
      {"no data", 5, {}, st::ok, 0, "TIFF strip data ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.compression = c.compression;
    Bytes out(rows.size(), 0xEE);
    size_t produced = 99;
    DamageNote damage;
    EXPECT_EQ(decode_tiff_strip(f, c.data.data(), c.data.size(), out.data(), out.size(), produced,
                                &damage),
              c.status);
    EXPECT_LT(produced, rows.size());
    if (c.produced != SIZE_MAX) {
      EXPECT_EQ(produced, c.produced);
    } else {
      EXPECT_GT(produced, 40u);
    }
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + produced, rows.begin()));
    EXPECT_TRUE(
        std::all_of(out.begin() + produced, out.end(), [](uint8_t v) { return v == 0xEE; }));
    EXPECT_STREQ(damage.what(), c.note);
  }
  // Data beyond the strip's rows is dropped.
  f.compression = 1;
  Bytes out(80);
  size_t produced;
  EXPECT_EQ(decode_tiff_strip(f, rows.data(), rows.size(), out.data(), out.size(), produced),
            st::ok);
  EXPECT_EQ(produced, 80u);
}

TEST(TiffStrips, PackBitsPackets) {
  struct Case {
    const char* what;
    Bytes in;
    size_t room;
    Bytes out;
    size_t consumed;
  } cases[] = {
      {"literal, run, the no-op 128", {2, 1, 2, 3, 128, 0xFE, 9}, 10, {1, 2, 3, 9, 9, 9}, 7},
      {"a run cut by the room", {0x81, 5}, 4, {5, 5, 5, 5}, 2},
      {"a literal cut by the room", {3, 1, 2, 3, 4, 0xFF, 7}, 2, {1, 2}, 5},
      {"a literal cut by the input", {5, 1, 2}, 10, {1, 2}, 3},
      {"a run without its byte", {1, 8, 9, 0xF0}, 10, {8, 9}, 4},
      {"a run of 128", {0x81, 1}, 200, Bytes(128, 1), 2},
  };
  for (const Case& c : cases) {
    Bytes out(c.room);
    size_t consumed;
    const size_t n = unpack_bits(c.in.data(), c.in.size(), consumed, out.data(), out.size());
    out.resize(n);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(consumed, c.consumed) << c.what;
  }
}

TEST(TiffStrips, PredictorUndoesDifferencesWithWraparound) {
  struct Case {
    const char* what;
    uint16_t samples, bits;
    bool big_endian;
    Bytes in, out;
  } cases[] = {
      {"8 bits, 1 sample", 1, 8, false, {250, 10, 255}, {250, 4, 3}},
      {"8 bits, 3 samples", 3, 8, false, {1, 2, 3, 255, 1, 0}, {1, 2, 3, 0, 3, 3}},
      {"8 bits, 4 samples", 4, 8, false, {9, 9, 9, 9, 1, 2, 3, 4}, {9, 9, 9, 9, 10, 11, 12, 13}},
      {"16 bits little-endian", 1, 16, false, {0xFF, 0xFF, 0x02, 0x00}, {0xFF, 0xFF, 0x01, 0x00}},
      {"16 bits big-endian", 1, 16, true, {0xFF, 0xFF, 0x00, 0x02}, {0xFF, 0xFF, 0x00, 0x01}},
      {"16 bits, 3 samples",
       3,
       16,
       true,
       {0, 1, 0, 2, 0, 3, 1, 0, 1, 0, 1, 0},
       {0, 1, 0, 2, 0, 3, 1, 1, 1, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    TiffStripFormat f;
    f.samples = c.samples;
    f.bits_per_sample = c.bits;
    f.big_endian = c.big_endian;
    f.width = static_cast<uint32_t>(c.in.size() * 8 / c.bits / c.samples);
    Bytes row = c.in;
    undo_tiff_predictor(f, row.data());
    EXPECT_EQ(row, c.out) << c.what;
  }
}

TEST(TiffStrips, RowsBecomeRecordLines) {
  struct Case {
    const char* what;
    TiffStripFormat f;
    Bytes row, line;
    uint16_t record_bits;
  };
  auto fmt = [](uint32_t w, uint16_t samples, uint16_t bits, uint16_t photometric, bool be) {
    TiffStripFormat f;
    f.width = w;
    f.samples = samples;
    f.bits_per_sample = bits;
    f.photometric = photometric;
    f.big_endian = be;
    return f;
  };
  const Case cases[] = {
      {"RGB 8", fmt(2, 3, 8, 2, false), {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 24},
      {"RGBA 8 drops alpha",
       fmt(2, 4, 8, 2, false),
       {1, 2, 3, 9, 4, 5, 6, 9},
       {1, 2, 3, 4, 5, 6},
       24},
      {"RGB 16 little-endian", fmt(1, 3, 16, 2, false), {0x11, 1, 0x22, 2, 0x33, 3}, {1, 2, 3}, 24},
      {"RGBA 16 big-endian",
       fmt(1, 4, 16, 2, true),
       {1, 0x11, 2, 0x22, 3, 0x33, 4, 4},
       {1, 2, 3},
       24},
      {"grey 8", fmt(3, 1, 8, 1, false), {0, 7, 255}, {0, 7, 255}, 8},
      {"grey 8 min-is-white", fmt(3, 1, 8, 0, false), {0, 7, 255}, {255, 248, 0}, 8},
      {"grey 16 min-is-white", fmt(2, 1, 16, 0, true), {0, 0xFF, 0xF0, 0}, {255, 15}, 8},
      {"grey with alpha", fmt(2, 2, 8, 1, false), {5, 0, 6, 0}, {5, 6}, 8},
      {"palette with alpha", fmt(2, 2, 8, 3, false), {5, 0, 6, 0}, {5, 6}, 8},
      {"grey 4 stays packed", fmt(3, 1, 4, 0, false), {0x12, 0x30}, {0x12, 0x30}, 4},
      {"palette 1 stays packed", fmt(9, 1, 1, 3, false), {0xA5, 0x80}, {0xA5, 0x80}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_tiff_strip_format(c.f), st::ok) << c.what;
    EXPECT_EQ(tiff_row_bytes(c.f), c.row.size()) << c.what;
    EXPECT_EQ(tiff_record_bits(c.f), c.record_bits) << c.what;
    Bytes line(c.line.size(), 0xEE);
    tiff_row_to_record(c.f, c.row.data(), line.data());
    EXPECT_EQ(line, c.line) << c.what;
  }
}

TEST(TiffStrips, LayoutsOutsideTheReaderAreRefused) {
  struct Case {
    const char* what;
    uint16_t samples, bits, photometric, compression, predictor;
    Status status;
  } cases[] = {
      {"CCITT", 1, 1, 0, 2, 1, st::bad_tiff_compression},
      {"JPEG", 3, 8, 2, 7, 1, st::bad_tiff_compression},
      {"Deflate", 1, 8, 1, 8, 1, st::bad_tiff_compression},
      {"old JPEG", 3, 8, 6, 6, 1, st::bad_tiff_compression},
      {"CMYK", 4, 8, 5, 1, 1, st::bad_file},
      {"YCbCr of 16 bits", 3, 16, 6, 5, 1, st::bad_file},
      {"CIELab", 3, 8, 8, 1, 1, st::bad_file},
      {"2 bits", 1, 2, 1, 1, 1, st::bad_file},
      {"12 bits", 1, 12, 1, 1, 1, st::bad_file},
      {"32 bits", 1, 32, 1, 1, 1, st::bad_file},
      {"24 bits a sample", 3, 24, 2, 1, 1, st::bad_file},
      {"16-bit palette", 1, 16, 3, 1, 1, st::bad_file},
      {"RGB of 2 samples", 2, 8, 2, 1, 1, st::bad_file},
      {"RGB with two extra samples", 5, 8, 2, 1, 1, st::ok},
      {"grey with two extra samples", 3, 8, 1, 1, 1, st::ok},
      {"16-bit grey with three extra samples", 4, 16, 1, 5, 2, st::ok},
      {"RGB of 32 samples", 32, 8, 2, 1, 1, st::ok},
      {"RGB of 33 samples", 33, 8, 2, 1, 1, st::bad_file},
      {"4-bit grey with two extra samples", 3, 4, 1, 1, 1, st::bad_file},
      {"4-bit grey with alpha", 2, 4, 1, 1, 1, st::bad_file},
      {"floating-point predictor", 1, 8, 1, 5, 3, st::bad_file},
      {"predictor on 4 bits", 1, 4, 1, 5, 2, st::bad_file},
      {"RGBA 16 LZW predictor", 4, 16, 2, 5, 2, st::ok},
      {"grey 1 PackBits", 1, 1, 0, 32773, 1, st::ok},
  };
  for (const Case& c : cases) {
    TiffStripFormat f;
    f.width = 10;
    f.samples = c.samples;
    f.bits_per_sample = c.bits;
    f.photometric = c.photometric;
    f.compression = c.compression;
    f.predictor = c.predictor;
    EXPECT_EQ(check_tiff_strip_format(f), c.status) << c.what;
  }
}

TEST(TiffStrips, PalettesOfGreyPicturesAndColourMaps) {
  uint8_t p[768];
  EXPECT_EQ(tiff_grey_palette(0, 1, p), 2);
  EXPECT_EQ(Bytes(p, p + 6), (Bytes{255, 255, 255, 0, 0, 0}));
  EXPECT_EQ(tiff_grey_palette(1, 1, p), 2);
  EXPECT_EQ(Bytes(p, p + 6), (Bytes{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(tiff_grey_palette(1, 4, p), 16);
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[3 * 15], 248);
  EXPECT_EQ(p[3 * 16], 0);
  EXPECT_EQ(tiff_grey_palette(0, 4, p), 16);
  EXPECT_EQ(p[0], 247);
  EXPECT_EQ(p[3 * 15], 7);
  for (uint16_t photometric : {0, 1}) {
    EXPECT_EQ(tiff_grey_palette(photometric, 8, p), 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p[3 * i + 1], i);  // min-is-white rows come inverted
  }
  // 300 entries: the first 256 fill the slots; each slot takes the high bytes.
  for (bool big_endian : {false, true}) {
    const uint32_t entries = 300;
    Bytes map(entries * 6);
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t i = 0; i < entries; ++i) {
        const uint16_t v = static_cast<uint16_t>(((i + c * 50) % 256) << 8 | 0x7F);
        if (big_endian) {
          put_be16(&map[2 * (c * entries + i)], v);
        } else {
          put_le16(&map[2 * (c * entries + i)], v);
        }
      }
    EXPECT_EQ(tiff_colour_map_to_palette(map.data(), entries, big_endian, p), 256);
    for (uint32_t i = 0; i < 256; ++i)
      for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(p[3 * i + c], (i + c * 50) % 256);
    EXPECT_EQ(tiff_colour_map_to_palette(map.data(), 2, big_endian, p), 2);
    EXPECT_EQ(p[3 * 2], 0);
  }
}

// The decoder that reads a strip from the file takes its data and gives its rows in pieces of
// any size; what it gives is what the whole strip decodes to, also where a PackBits run or an
// LZW string crosses a piece's end or a row's.
TEST(TiffStrips, DataInPiecesDecodesAsTheWholeStrip) {
  Bytes rows(37 * 9);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i / 50 * 13 + i % 3);
  Bytes packbits;
  for (size_t at = 0; at < rows.size();) {
    size_t run = 1;
    while (at + run < rows.size() && run < 128 && rows[at + run] == rows[at]) ++run;
    if (run > 1) {
      packbits.insert(packbits.end(), {static_cast<uint8_t>(257 - run), rows[at]});
    } else {
      packbits.insert(packbits.end(), {0, rows[at]});
    }
    at += run;
  }
  packbits.push_back(128);  // the no-op header at the end
  const struct {
    uint16_t compression;
    Bytes data;
  } codings[] = {{1, rows},
                 {32773, packbits},
                 {5, lzw_strip(kTiffLzw, rows)},
                 {5, lzw_strip(kOldTiffLzw, rows)}};
  for (const auto& c : codings) {
    for (size_t in_piece : {size_t{1}, size_t{2}, size_t{7}, size_t{1000}}) {
      for (size_t out_piece : {size_t{1}, size_t{37}, size_t{100}, rows.size()}) {
        SCOPED_TRACE(testing::Message()
                     << c.compression << " in " << in_piece << " out " << out_piece);
        TiffStripFormat f;
        f.width = 37;
        f.compression = c.compression;
        TiffStripDecoder decoder;
        ASSERT_EQ(decoder.start(f), st::ok);
        Bytes out;
        size_t at = 0;
        for (int guard = 0; out.size() < rows.size() && guard < 100000; ++guard) {
          // The first piece holds the first two bytes, which tell the LZW flavour.
          const size_t in_size =
              std::min(at == 0 ? std::max<size_t>(in_piece, 2) : in_piece, c.data.size() - at);
          Bytes piece(out_piece);
          size_t consumed = 0, produced = 0;
          ASSERT_EQ(decoder.decode(c.data.data() + at, in_size, consumed, piece.data(),
                                   std::min(out_piece, rows.size() - out.size()), produced),
                    st::ok);
          at += consumed;
          out.insert(out.end(), piece.begin(), piece.begin() + produced);
          if (consumed == 0 && produced == 0 && at == c.data.size()) break;
        }
        EXPECT_EQ(out, rows);
      }
    }
  }
}
