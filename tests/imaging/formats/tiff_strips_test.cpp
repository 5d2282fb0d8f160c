/*
 * Checks the decoding of TIFF strips against what Pillow reads from the same files. Pillow's facts
 * about a file become a TiffStripFormat, decode_strips uses it to turn the strips into record
 * lines, and mismatches counts the pixels where those lines differ from Pillow's. Two tests follow
 * that path, one over sample files and one over pictures that ImageMagick writes in many layouts.
 * The last test goes the other way: it wraps strips from the test LZW encoder in a small TIFF, has
 * Pillow read it, then decodes the strips back.
 */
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

// Builds the decoder's input from the facts Pillow reports, so a wrong pixel later points at the
// decoding and not at a second tag parser.
TiffStripFormat format_of(const PillowTiff& t) {
  TiffStripFormat f;
  f.width = static_cast<uint32_t>(t.number("width"));
  f.samples = static_cast<uint16_t>(t.number("samples"));
  // The fact lists one depth per sample, such as 8,8,8 for RGB; the first stands for them all.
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
  // One note is shared by the strips of a file, so damage reported for an early strip is still
  // there when the caller looks after the last one.
  DamageNote damage;
};

// Walks the strips in file order, decodes each into a buffer of exactly its size, then converts it
// row by row into record lines. Its checks are EXPECTs, which do not stop the walk, so callers
// assert the number of lines before they compare pixels.
Loaded decode_strips(const std::string& path, const PillowTiff& t, const TiffStripFormat& f) {
  Loaded out;
  const Bytes file = read_file(path);
  const uint64_t height = t.number("height");
  // RowsPerStrip may be larger than the picture is high; the limit keeps the buffer below from
  // being sized for rows that do not exist.
  const uint64_t per_strip = std::min<uint64_t>(t.number("rows_per_strip"), height);
  const std::vector<uint64_t> offsets = numbers(t.facts.at("offsets"));
  const std::vector<uint64_t> counts = numbers(t.facts.at("counts"));
  const uint64_t row_bytes = tiff_row_bytes(f);
  // Bits are rounded up to whole bytes: 37 pixels of 1 bit give (37 + 7) / 8 = 5 bytes. This is
  // the length of a record line, which can differ from row_bytes, the length of a row in the
  // strip.
  const uint32_t line_bytes = (f.width * tiff_record_bits(f) + 7) / 8;
  EXPECT_EQ(offsets.size(), counts.size());
  for (size_t s = 0; s < offsets.size() && out.lines.size() < height; ++s) {
    // The last strip may be short: 23 rows at 5 a strip decode as 5, 5, 5, 5 and 3.
    const uint64_t rows = std::min(per_strip, height - out.lines.size());
    Bytes decoded(rows * row_bytes);
    EXPECT_LE(offsets[s] + counts[s], file.size());
    size_t produced = 0;
    EXPECT_EQ(decode_tiff_strip(f, file.data() + offsets[s], counts[s], decoded.data(),
                                decoded.size(), produced, &out.damage),
              st::ok)
        << "strip " << s;
    // A strip that ends early would leave zeros in the buffer, which could pass for black pixels,
    // so the length is checked too.
    EXPECT_EQ(produced, decoded.size()) << "strip " << s;
    for (uint64_t r = 0; r < rows; ++r) {
      Bytes line(line_bytes);
      tiff_row_to_record(f, decoded.data() + r * row_bytes, line.data());
      out.lines.push_back(line);
    }
  }
  return out;
}

// Reads one pixel of a record line, the leftmost pixel in the highest bits. At 4 bits, x = 3 is
// the low half of byte 1; at 1 bit, x = 10 is byte 1 shifted right by 5. A depth other than 8 or 4
// is read as 1 bit.
uint8_t packed_value(const Bytes& line, uint32_t x, uint16_t bits) {
  if (bits == 8) return line[x];
  if (bits == 4) return (line[x / 2] >> (x % 2 ? 0 : 4)) & 15;
  return (line[x / 8] >> (7 - x % 8)) & 1;
}

// The ColorMap as the file stores it.
Bytes colour_map_bytes(const PillowTiff& t, bool big_endian) {
  Bytes out;
  for (uint64_t v : numbers(t.facts.at("colour_map"))) {
    // Pillow gives the map as numbers, but the function under test takes raw bytes, so each value
    // is split again in the file's order: 0x1234 becomes 12 34 for big-endian and 34 12 for
    // little-endian.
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
  // Filled for indexed and grey pictures only; the RGB branch below never reads it.
  uint8_t palette[768];
  if (kind == "index") {
    const Bytes map = colour_map_bytes(t, f.big_endian);
    // An entry takes three 16-bit values, 6 bytes: a map of 768 values is 1,536 bytes and gives
    // 256 entries. The palette has room for 256, hence the limit in the checks that follow.
    const uint32_t entries = static_cast<uint32_t>(map.size() / 6);
    EXPECT_EQ(tiff_colour_map_to_palette(map.data(), entries, f.big_endian, palette),
              std::min<uint32_t>(entries, 256));
    for (uint32_t i = 0; i < std::min<uint32_t>(entries, 256); ++i)
      EXPECT_EQ(std::memcmp(palette + 3 * i, &t.palette[3 * i], 3), 0) << "slot " << i;
  } else if (kind == "grey") {
    tiff_grey_palette(f.photometric, bits, palette);
  }
  size_t differ = 0;
  // Only the lines that were decoded are compared, so missing ones would not count as differences;
  // both callers assert the line count first.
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
        // Both scales are brought back to the level 0 to 15. For n = 5, 88 >> 4 and 85 / 17 are
        // both 5; for min-is-white, 167 >> 4 and 170 / 17 are both 10. At 1 bit the levels must be
        // equal as they stand.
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
    // Counted before the refusals are skipped, so the total at the end shows how many files really
    // passed the format check.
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
  // Guards against a run that passes because nearly everything was skipped.
  EXPECT_GE(outcomes[st::ok], 30);
  // The set must match exactly: uncompressed, LZW and PackBits samples each have to be decoded at
  // least once, and no other compression may get this far.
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
  // The PNG pixels are kept as a reference that does not depend on a TIFF reader, because Pillow
  // cannot decode some of the layouts written below.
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
            // An empty string means the default photometric. Min-is-white is tried only on grey
            // without alpha.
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
            // These three checks prove that ImageMagick wrote the byte order, depth and several
            // strips that were asked for; otherwise the loop could test one layout again and
            // again.
            EXPECT_EQ(f.big_endian, std::string(endian) == "msb");
            EXPECT_EQ(f.bits_per_sample, std::stoi(depth));
            EXPECT_GT(numbers(t.facts.at("offsets")).size(), 1u);
            const Loaded loaded = decode_strips(dir.file(name), t, f);
            EXPECT_FALSE(loaded.damage.any()) << loaded.damage.what();
            ASSERT_EQ(loaded.lines.size(), 23u);
            // The source's pixels (ImageMagick keeps them as the high bytes of 16-bit samples
            // and inverts min-is-white ones), and Pillow's reading where it has one.
            const PillowPicture& src = sources[mode];
            // Alpha is not compared: record lines hold 1 or 3 bytes a pixel, while the source
            // keeps its own channel count. For LA, pixel 2 of the top row is byte 2 of the line
            // but byte 4 of the source.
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
  // Four modes, two depths, two byte orders and four codings make 64; min-is-white adds 2 x 2 x 4
  // = 16 for L.
  EXPECT_EQ(compared, 80);
}

namespace {

// A little-endian TIFF of one 8-bit grey strip, uncompressed or LZW.
Bytes grey_tiff(uint16_t width, uint16_t height, uint16_t compression, const Bytes& strip) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const uint16_t entries = 9;
  // The strip follows the 8-byte header, the 2-byte entry count, nine entries of 12 bytes and the
  // 4-byte link to the next directory: 8 + 2 + 108 + 4 = 122. The number of entry calls below must
  // stay equal to entries, or this offset is wrong.
  const uint32_t data_at = 8 + 2 + entries * 12 + 4;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    Bytes e(12, 0);
    put_le16(&e[0], tag);
    put_le16(&e[2], type);
    put_le32(&e[4], 1);
    // A SHORT sits in the first two bytes of the 4-byte value field in a little-endian file; the
    // other two stay zero.
    if (type == 3) {
      put_le16(&e[8], static_cast<uint16_t>(value));
    } else {
      put_le32(&e[8], value);
    }
    b.insert(b.end(), e.begin(), e.end());
  };
  b.resize(10);
  put_le16(&b[8], entries);
  // A TIFF directory lists its tags in ascending order, so a new entry has to go in its sorted
  // place.
  entry(256, 3, width);
  entry(257, 3, height);
  entry(258, 3, 8);
  entry(259, 3, compression);
  entry(262, 3, 1);
  entry(273, 4, data_at);
  entry(277, 3, 1);
  entry(278, 3, height);
  entry(279, 4, static_cast<uint32_t>(strip.size()));
  // A zero link to the next directory: the file holds one picture.
  b.insert(b.end(), 4, 0);
  b.insert(b.end(), strip.begin(), strip.end());
  return b;
}

}  // namespace

TEST(TiffStrips, LibtiffReadsTheLzwEncoderStrips) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  const uint16_t w = 301, h = 97;
  // Each seventh byte varies and the others repeat a value for their row, so the encoder meets
  // both runs and changing strings. Byte 301, the first of row 1, is 301 * 31 mod 256 = 115; byte
  // 302 is 3.
  Bytes rows(size_t{w} * h);
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = static_cast<uint8_t>(i % 7 == 0 ? i * 31 : (i / w) * 3);
  for (const LzwFlavour& flavour : {kTiffLzw, kOldTiffLzw}) {
    SCOPED_TRACE(flavour.early_change ? "TIFF 6.0" : "old style");
    const Bytes strip = lzw_strip(flavour, rows);
    write_file(dir.file("lzw.tif"), grey_tiff(w, h, 5, strip));
    PillowTiff t = pillow_tiff(dir.file("lzw.tif"));
    ASSERT_TRUE(t.ok);
    // One grey byte a pixel with black as zero, so Pillow's pixels are the encoder's input
    // unchanged.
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
