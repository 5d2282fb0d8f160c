#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "imaging/base/byte_order.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/tiff.h"
#include "imaging/store/image_store.h"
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

Status read(const std::string& path, ImageRecord& r, DamageNote* damage = nullptr,
            uint16_t preference = memory_preference::extended) {
  return read_tiff(path, r, kLoadLines, preference, 0, 0, services(), damage);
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

namespace {

// A TIFF file of one directory put together in memory: the entries in the order given (values
// that do not fit into an entry follow the directory), then the strips, whose offsets and byte
// counts fill the StripOffsets and StripByteCounts entries when those are given without values.
struct TiffBuilder {
  struct Entry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
  };
  bool big_endian = false;
  std::vector<Entry> entries;
  std::vector<Bytes> strips;

  TiffBuilder& add(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
    entries.push_back({tag, type, std::move(values)});
    return *this;
  }

  Bytes build() const {
    Bytes b = big_endian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    auto put = [&](size_t at, uint32_t v, uint32_t size) {
      if (b.size() < at + size) b.resize(at + size);
      for (uint32_t k = 0; k < size; ++k)
        b[at + k] = static_cast<uint8_t>(v >> (8 * (big_endian ? size - 1 - k : k)));
    };
    const size_t n = entries.size();
    put(4, 8, 4);
    put(8, static_cast<uint32_t>(n), 2);
    put(10 + 12 * n, 0, 4);  // no next directory
    // The values that do not fit into their entries, then the strips.
    size_t at = 10 + 12 * n + 4;
    std::vector<Entry> full = entries;
    std::vector<size_t> value_at(n, 0);
    for (size_t i = 0; i < n; ++i) {
      Entry& e = full[i];
      if (e.values.empty() && (e.tag == 273 || e.tag == 279)) e.values.assign(strips.size(), 0);
      const size_t bytes = e.values.size() * value_bytes(e.type);
      if (bytes > 4) value_at[i] = at, at += bytes;
    }
    std::vector<uint32_t> offsets;
    for (const Bytes& s : strips) {
      offsets.push_back(static_cast<uint32_t>(at));
      at += s.size();
    }
    for (size_t i = 0; i < n; ++i) {
      Entry& e = full[i];
      if (entries[i].values.empty() && e.tag == 273) e.values = offsets;
      if (entries[i].values.empty() && e.tag == 279)
        for (size_t k = 0; k < strips.size(); ++k) e.values[k] = uint32_t(strips[k].size());
      const size_t field = 10 + 12 * i;
      put(field, e.tag, 2);
      put(field + 2, e.type, 2);
      put(field + 4, uint32_t(e.type == 5 ? e.values.size() / 2 : e.values.size()), 4);
      put(field + 8, uint32_t(value_at[i]), 4);
      size_t to = value_at[i] ? value_at[i] : field + 8;
      for (uint32_t v : e.values) put(to, v, value_bytes(e.type)), to += value_bytes(e.type);
    }
    for (size_t k = 0; k < strips.size(); ++k) {
      if (b.size() < offsets[k] + strips[k].size()) b.resize(offsets[k] + strips[k].size());
      std::copy(strips[k].begin(), strips[k].end(), b.begin() + offsets[k]);
    }
    return b;
  }

 private:
  // Bytes of one value of the list: a RATIONAL's list holds numerators and denominators.
  static uint32_t value_bytes(uint16_t type) { return type == 1 ? 1 : type == 3 ? 2 : 4; }
};

// A picture's pixels as the file stores them: byte i of row y.
uint8_t pixel_byte(uint32_t i, uint32_t y) {
  return static_cast<uint8_t>(i * 7 + y * 31 + (i * y) % 13);
}

// The basic entries of a picture of w x h with samples of bits each.
TiffBuilder picture(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits, uint16_t photometric,
                    bool big_endian = false) {
  TiffBuilder t;
  t.big_endian = big_endian;
  t.add(256, 3, {w}).add(257, 4, {h}).add(258, 3, std::vector<uint32_t>(samples, bits));
  t.add(259, 3, {1}).add(262, 3, {photometric}).add(273, 4, {}).add(277, 3, {samples});
  return t;
}

// Rows of stored bytes, row_bytes each, split into strips of rows_per_strip rows.
std::vector<Bytes> strips_of(uint32_t row_bytes, uint32_t h, uint32_t rows_per_strip) {
  std::vector<Bytes> strips;
  for (uint32_t y = 0; y < h; ++y) {
    if (y % rows_per_strip == 0) strips.emplace_back();
    for (uint32_t i = 0; i < row_bytes; ++i) strips.back().push_back(pixel_byte(i, y));
  }
  return strips;
}

}  // namespace

namespace {

// PackBits of a strip: runs of three or more equal bytes as run packets, the rest as literals.
Bytes packbits(const Bytes& in) {
  Bytes out;
  for (size_t at = 0; at < in.size();) {
    size_t run = 1;
    while (at + run < in.size() && run < 128 && in[at + run] == in[at]) ++run;
    if (run >= 3) {
      out.insert(out.end(), {static_cast<uint8_t>(257 - run), in[at]});
      at += run;
      continue;
    }
    size_t n = 0;
    while (
        at + n < in.size() && n < 128 &&
        !(at + n + 2 < in.size() && in[at + n] == in[at + n + 1] && in[at + n] == in[at + n + 2]))
      ++n;
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), in.begin() + at, in.begin() + at + n);
    at += n;
  }
  return out;
}

// Horizontal differencing of samples of 8 or 16 bits (in the file's byte order), samples apart,
// row_bytes a row.
Bytes differenced(Bytes rows, uint32_t row_bytes, uint32_t samples, uint16_t bits = 8,
                  bool big_endian = false) {
  const uint32_t size = bits / 8, n = row_bytes / size;
  auto get = [&](const uint8_t* p) -> uint32_t {
    return size == 1 ? p[0] : big_endian ? get_be16(p) : get_le16(p);
  };
  auto set = [&](uint8_t* p, uint32_t v) {
    if (size == 1) {
      p[0] = static_cast<uint8_t>(v);
    } else if (big_endian) {
      put_be16(p, static_cast<uint16_t>(v));
    } else {
      put_le16(p, static_cast<uint16_t>(v));
    }
  };
  for (size_t r = 0; r + row_bytes <= rows.size(); r += row_bytes)
    for (size_t i = n - 1; i >= samples; --i)
      set(&rows[r + i * size], get(&rows[r + i * size]) - get(&rows[r + (i - samples) * size]));
  return rows;
}

// lzw_full_predictor: LZW whose writer sends the clear code 700 codes after the table is full
// (libtiff reads up to 1023 such codes), over differenced rows.
enum class Coding { none, packbits, lzw, lzw_predictor, lzw_full_predictor };

std::vector<Bytes> coded(const std::vector<Bytes>& strips, Coding c, uint32_t row_bytes,
                         uint32_t samples, uint16_t bits = 8, bool big_endian = false) {
  std::vector<Bytes> out;
  for (const Bytes& s : strips) {
    if (c == Coding::none) out.push_back(s);
    if (c == Coding::packbits) out.push_back(packbits(s));
    if (c == Coding::lzw) out.push_back(lzw_stream(kTiffLzw, s.data(), s.size()));
    if (c == Coding::lzw_predictor) {
      const Bytes d = differenced(s, row_bytes, samples, bits, big_endian);
      out.push_back(lzw_stream(kTiffLzw, d.data(), d.size()));
    }
    if (c == Coding::lzw_full_predictor) {
      const Bytes d = differenced(s, row_bytes, samples, bits, big_endian);
      out.push_back(lzw_stream_clearing_late(kTiffLzw, d.data(), d.size(), 700));
    }
  }
  return out;
}

uint16_t compression_of(Coding c) {
  return c == Coding::none ? 1 : c == Coding::packbits ? 32773 : 5;
}

// A picture of w x h chunky (planes 1) or in planes, strips of rows_per_strip rows, samples of
// bits each.
TiffBuilder layout(uint32_t w, uint32_t h, uint16_t samples, uint16_t photometric, Coding c,
                   uint32_t rows_per_strip, bool planes, bool big_endian, uint16_t bits = 8) {
  TiffBuilder t = picture(w, h, samples, bits, photometric, big_endian);
  t.entries[3].values = {compression_of(c)};
  t.add(278, 3, {rows_per_strip}).add(279, 4, {}).add(284, 3, {planes ? 2u : 1u});
  if (c == Coding::lzw_predictor || c == Coding::lzw_full_predictor) t.add(317, 3, {2});
  const uint32_t sample_bytes = bits / 8;
  if (!planes) {
    const uint32_t row_bytes = w * samples * sample_bytes;
    t.strips =
        coded(strips_of(row_bytes, h, rows_per_strip), c, row_bytes, samples, bits, big_endian);
    return t;
  }
  for (uint16_t k = 0; k < samples; ++k) {
    std::vector<Bytes> plane = strips_of(w * sample_bytes, h, rows_per_strip);
    for (Bytes& s : plane)
      for (uint8_t& v : s) v = static_cast<uint8_t>(v * (k + 1) + 40 * k);
    for (const Bytes& s : coded(plane, c, w * sample_bytes, 1, bits, big_endian))
      t.strips.push_back(s);
  }
  return t;
}

}  // namespace

// Layouts made here in both byte orders, each read as libtiff and Pillow read it: strip tables
// of SHORTs inside their entries and at an offset, many strips and one without RowsPerStrip or
// StripByteCounts, RGB and RGBA in planes of their own under every compression, predictor 2 in
// chunky and planar files.
TEST(TiffReader, LayoutsLoadAsThePeersReadThem) {
  REQUIRE_PILLOW();
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  struct Case {
    const char* what;
    uint16_t samples, photometric;
    Coding coding;
    uint32_t rows_per_strip;
    bool planes;
    uint16_t table_type;  // of StripOffsets and StripByteCounts
    bool drop_rows_per_strip = false, drop_counts = false;
  } cases[] = {
      {"grey, two SHORT strips inside their entries", 1, 1, Coding::none, 12, false, 3},
      {"grey, many SHORT strips at an offset", 1, 1, Coding::none, 2, false, 3},
      {"grey without RowsPerStrip and StripByteCounts", 1, 1, Coding::none, 23, false, 4, true,
       true},
      {"RGB, PackBits", 3, 2, Coding::packbits, 5, false, 4},
      {"RGB, LZW with predictor", 3, 2, Coding::lzw_predictor, 7, false, 3},
      {"RGBA, LZW", 4, 2, Coding::lzw, 3, false, 4},
      {"RGB in planes, uncompressed", 3, 2, Coding::none, 9, true, 4},
      {"RGB in planes, PackBits", 3, 2, Coding::packbits, 4, true, 3},
      {"RGBA in planes, LZW with predictor", 4, 2, Coding::lzw_predictor, 10, true, 4},
      {"grey with alpha in planes, LZW", 2, 1, Coding::lzw, 23, true, 4},
  };
  int by_pillow = 0;
  for (const Case& c : cases) {
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (big_endian ? " MM" : " II"));
      TiffBuilder t = layout(37, 23, c.samples, c.photometric, c.coding, c.rows_per_strip, c.planes,
                             big_endian);
      // Associated alpha, whose colours libtiff gives as they are stored.
      if (c.samples == 4 || c.samples == 2) t.add(338, 3, {1});
      for (auto& e : t.entries)
        if (e.tag == 273 || e.tag == 279) e.type = c.table_type;
      std::erase_if(t.entries, [&](const TiffBuilder::Entry& e) {
        return (c.drop_rows_per_strip && e.tag == 278) || (c.drop_counts && e.tag == 279);
      });
      const std::string path = dir.file("t.tif");
      write_file(path, t.build());
      ImageRecord r;
      DamageNote damage;
      ASSERT_EQ(read(path, r, &damage), st::ok);
      EXPECT_FALSE(damage.any()) << damage.what();
      const Picture ours = record_rgb(r), libtiff = libtiff_rgb(path, dir.file("rgb.tif"));
      const Picture pillow = pillow_source_rgb(path);
      EXPECT_EQ(largest_difference(ours, libtiff), 0);
      // Pillow 9.4 misreads the files in planes with alpha (it reads neither of those above
      // as libtiff does); the others it reads as libtiff does, and as this reader does.
      if (largest_difference(pillow, libtiff) == 0) {
        ++by_pillow;
      } else {
        EXPECT_TRUE(c.planes && c.samples % 2 == 0);
      }
    }
  }
  EXPECT_EQ(by_pillow, 16);
}

// Layouts that camera, scanner and conversion programs write: an LZW strip whose writer sends no
// clear code once the table is full, 16-bit samples in planes (each sample's high byte is
// loaded), and two extra samples (associated alpha and an unspecified one) dropped in both
// planar configurations; both byte orders, read as libtiff reads them (16-bit samples within 1,
// libtiff rounds them to 8 bits its own way), and as Pillow reads them where Pillow agrees
// with libtiff.
TEST(TiffReader, FullLzwTablesSixteenBitPlanesAndExtraSamples) {
  REQUIRE_PILLOW();
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  struct Case {
    const char* what;
    uint32_t w, h;
    uint16_t samples, photometric, bits;
    Coding coding;
    uint32_t rows_per_strip;
    bool planes;
    std::vector<uint32_t> extra;  // ExtraSamples
  } cases[] = {
      {"grey, one LZW strip that fills the table",
       300,
       200,
       1,
       1,
       8,
       Coding::lzw_full_predictor,
       200,
       false,
       {}},
      {"RGB, LZW that fills the table",
       120,
       90,
       3,
       2,
       8,
       Coding::lzw_full_predictor,
       90,
       false,
       {}},
      {"RGB 16-bit in planes, uncompressed", 37, 23, 3, 2, 16, Coding::none, 9, true, {}},
      {"RGB 16-bit in planes, LZW", 37, 23, 3, 2, 16, Coding::lzw, 23, true, {}},
      {"RGB 16-bit in planes, LZW with predictor",
       37,
       23,
       3,
       2,
       16,
       Coding::lzw_predictor,
       5,
       true,
       {}},
      {"RGB 16-bit chunky, LZW with predictor",
       37,
       23,
       3,
       2,
       16,
       Coding::lzw_predictor,
       5,
       false,
       {}},
      {"RGB with two extra samples", 37, 23, 5, 2, 8, Coding::lzw, 7, false, {1, 0}},
      {"RGB with two extra samples in planes", 37, 23, 5, 2, 8, Coding::packbits, 7, true, {1, 0}},
      {"RGB 16-bit with two extra samples",
       37,
       23,
       5,
       2,
       16,
       Coding::lzw_predictor,
       7,
       false,
       {1, 0}},
      {"RGB 16-bit with two extra samples in planes",
       37,
       23,
       5,
       2,
       16,
       Coding::none,
       23,
       true,
       {1, 0}},
      {"grey with three extra samples", 37, 23, 4, 1, 8, Coding::none, 7, false, {1, 0, 0}},
      {"grey with two extra samples in planes", 37, 23, 3, 1, 8, Coding::lzw, 7, true, {1, 0}},
  };
  int by_pillow = 0;
  for (const Case& c : cases) {
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (big_endian ? " MM" : " II"));
      TiffBuilder t = layout(c.w, c.h, c.samples, c.photometric, c.coding, c.rows_per_strip,
                             c.planes, big_endian, c.bits);
      if (!c.extra.empty()) t.add(338, 3, c.extra);
      if (c.coding == Coding::lzw_full_predictor) {
        // A smooth picture with noise, as a camera gives it: the table fills, so a writer that
        // clears it writes other bytes.
        std::vector<Bytes> rows = strips_of(c.w * c.samples, c.h, c.rows_per_strip);
        uint32_t noise = 12345;
        for (Bytes& strip : rows)
          for (uint8_t& v : strip) {
            noise = noise * 1103515245 + 12345;
            v = static_cast<uint8_t>(v / 4 + (noise >> 24) % 9);
          }
        t.strips = coded(rows, c.coding, c.w * c.samples, c.samples);
        ASSERT_NE(coded(rows, Coding::lzw_predictor, c.w * c.samples, c.samples), t.strips);
      }
      const std::string path = dir.file("t.tif");
      write_file(path, t.build());
      ImageRecord r;
      DamageNote damage;
      ASSERT_EQ(read(path, r, &damage), st::ok);
      EXPECT_FALSE(damage.any()) << damage.what();
      const Picture ours = record_rgb(r), libtiff = libtiff_rgb(path, dir.file("rgb.tif"));
      ASSERT_EQ(libtiff.width, int(c.w));
      EXPECT_LE(largest_difference(ours, libtiff), c.bits == 16 ? 1 : 0);
      const Picture pillow = pillow_source_rgb(path);
      if (pillow.width > 0 && largest_difference(pillow, libtiff) <= 1) {
        EXPECT_EQ(largest_difference(ours, pillow), 0);
        ++by_pillow;
      }
    }
  }
  EXPECT_GE(by_pillow, 8);
}

// YCbCr pictures of every subsampling, of a size that leaves data units partly outside the
// picture, with TIFF 6.0's reference codes or the file's own, and the file's own luma weights:
// within 1 of what libtiff converts them to (2 with the file's reference codes, where libtiff
// truncates the scaled Y, Cb and Cr that this reader rounds).
TEST(TiffReader, YcbcrAsLibtiffConvertsIt) {
  REQUIRE_LIBTIFF_TOOLS();
  REQUIRE_PILLOW();
  ScratchDir dir;
  struct Case {
    uint8_t h, v;
    Coding coding;
    std::vector<uint32_t> reference;     // rationals: numerator, denominator pairs
    std::vector<uint32_t> coefficients;  // likewise
    int within = 1;
  } cases[] = {
      {1, 1, Coding::none, {}, {}},
      {2, 1, Coding::none, {}, {}},
      {2, 2, Coding::lzw, {}, {}},
      {4, 2, Coding::packbits, {}, {}},
      {4, 4, Coding::none, {}, {}},
      {2, 2, Coding::none, {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1}, {}, 2},
      {2, 1, Coding::lzw, {}, {2126, 10000, 7152, 10000, 722, 10000}},
  };
  const uint32_t w = 13, h = 9;
  for (const Case& c : cases) {
    for (bool big_endian : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(c.h) << "x" << int(c.v) << " "
                                      << compression_of(c.coding) << (big_endian ? " MM" : ""));
      const uint32_t units = (w + c.h - 1) / c.h, unit_bytes = c.h * c.v + 2u;
      const uint32_t rows_per_strip = 4;  // a multiple of every v
      TiffBuilder t = picture(w, h, 3, 8, 6, big_endian);
      t.entries[3].values = {compression_of(c.coding)};
      t.add(278, 3, {rows_per_strip}).add(279, 4, {}).add(530, 3, {c.h, c.v});
      if (!c.coefficients.empty()) t.add(529, 5, c.coefficients);
      if (!c.reference.empty()) t.add(532, 5, c.reference);
      std::vector<Bytes> strips;
      for (uint32_t y = 0; y < h; y += c.v) {
        if (y % rows_per_strip == 0) strips.emplace_back();
        for (uint32_t i = 0; i < units * unit_bytes; ++i)
          strips.back().push_back(static_cast<uint8_t>(i % unit_bytes < c.h * c.v
                                                           ? 40 + pixel_byte(i, y) % 180
                                                           : 128 + pixel_byte(i, y) % 90 - 45));
      }
      t.strips = coded(strips, c.coding, units * unit_bytes, 1);
      const std::string path = dir.file("y.tif");
      write_file(path, t.build());
      ImageRecord r;
      DamageNote damage;
      ASSERT_EQ(read(path, r, &damage), st::ok);
      EXPECT_FALSE(damage.any()) << damage.what();
      EXPECT_EQ(r.bits_per_pixel, 24);
      const Picture ours = record_rgb(r), libtiff = libtiff_rgb(path, dir.file("rgb.tif"));
      ASSERT_EQ(libtiff.width, int(w));
      EXPECT_LE(largest_difference(ours, libtiff), c.within);
      // Pillow reads these through libtiff's conversion, where it reads them.
      const Picture pillow = pillow_source_rgb(path);
      if (pillow.width > 0) {
        EXPECT_LE(largest_difference(ours, pillow), c.within);
      }
    }
  }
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

namespace {

// An 8-bit grey picture of 20 x 10 in five uncompressed strips of two rows.
TiffBuilder grey_strips() {
  TiffBuilder t = picture(20, 10, 1, 8, 1);
  t.add(278, 3, {2}).add(279, 4, {});
  t.strips = strips_of(20, 10, 2);
  return t;
}

// The rows of a loaded grey record, top row first.
std::vector<Bytes> grey_rows(ImageRecord& r) {
  std::vector<Bytes> rows;
  for (int32_t y = 0; y < r.height; ++y) {
    Bytes line(r.bytes_per_line);
    EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    line.resize(r.width);
    rows.push_back(line);
  }
  return rows;
}

Bytes stored_row(uint32_t y, uint32_t w = 20) {
  Bytes row;
  for (uint32_t i = 0; i < w; ++i) row.push_back(pixel_byte(i, y));
  return row;
}

}  // namespace

// Strips that lie outside the file, that the tables lack, that end early or whose LZW data is
// corrupt give black from where their data fails, and a note; the rows of the other strips are
// as stored. Such a picture is decoded into storage, not left in the file.
TEST(TiffReader, DamagedStripsGiveBlackRowsAndANote) {
  ScratchDir dir;
  // Where the StripOffsets entry (the sixth) and its table lie in grey_strips' file.
  const size_t entry = 10 + 12 * 5;
  auto table = [&](const Bytes& f) { return size_t{get_le32(&f[entry + 8])}; };
  struct Case {
    const char* what;
    Bytes file;
    std::vector<uint32_t> black;  // rows black from their first byte
    const char* note;
  };
  std::vector<Case> cases;
  Bytes past = grey_strips().build();
  le32(past, table(past) + 4 * 3, 0x7FFFFFF0);
  cases.push_back({"a strip offset past the end",
                   past,
                   {6, 7},
                   "a TIFF strip lies outside the file; its rows are black"});
  Bytes short_table = grey_strips().build();
  le32(short_table, entry + 4, 3);
  cases.push_back({"three strip offsets for five strips",
                   short_table,
                   {6, 7, 8, 9},
                   "the TIFF strip table lacks strips; their rows are black"});
  Bytes cut = grey_strips().build();
  cut.resize(cut.size() - 30);  // 10 bytes of the last strip's 40 are left
  cases.push_back({"the file cut in the last strip",
                   cut,
                   {9},
                   "TIFF strip data ends early; the rest is black"});
  TiffBuilder lzw = grey_strips();
  lzw.entries[3].values = {5};
  lzw.strips = coded(lzw.strips, Coding::lzw, 20, 1);
  lzw.strips[2] = {0x80, 0x00, 0x32, 0x00};  // clear, the root 0, then 400: no such code yet
  cases.push_back({"corrupt LZW data",
                   lzw.build(),
                   {4, 5},
                   "TIFF strip data is corrupt; the rest of the strip is black"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("d.tif"), c.file);
    ImageRecord r;
    DamageNote damage;
    ASSERT_EQ(open_tiff_for_compression(dir.file("d.tif"), r, services(), &damage), st::ok);
    EXPECT_FALSE(r.flags & image_flag::source_file);
    EXPECT_STREQ(damage.what(), c.note);
    const std::vector<Bytes> rows = grey_rows(r);
    for (uint32_t y = 0; y < 10; ++y) {
      Bytes want = stored_row(y);
      if (std::count(c.black.begin(), c.black.end(), y)) want.assign(20, 0);
      if (y == 8 && c.black == std::vector<uint32_t>{9})
        std::fill(want.begin() + 10, want.end(), 0);  // the cut falls inside row 8
      EXPECT_EQ(rows[y], want) << "row " << y;
    }
  }
}

// Layouts outside the reader are refused with their status before any storage is taken; so is
// a picture larger than its file could hold.
TEST(TiffReader, RefusesWhatItCannotRead) {
  ScratchDir dir;
  auto grey = [] { return grey_strips(); };
  auto with = [&](uint16_t tag, uint16_t type, std::vector<uint32_t> v) {
    TiffBuilder t = grey();
    for (auto& e : t.entries)
      if (e.tag == tag) {
        e.type = type;
        e.values = v;
        return t;
      }
    t.add(tag, type, std::move(v));
    return t;
  };
  TiffBuilder mixed = picture(20, 10, 3, 8, 2);
  mixed.entries[2].values = {5, 6, 5};
  TiffBuilder planar_ycbcr = picture(20, 10, 3, 8, 6);
  planar_ycbcr.add(284, 3, {2});
  TiffBuilder huge = picture(60000, 60000, 1, 8, 1);
  huge.strips = {Bytes(100, 7)};
  TiffBuilder huge_lzw = huge;
  huge_lzw.entries[3].values = {5};
  // The colour map's entry is the tenth; its values moved past the end of the file.
  Bytes map_outside = with(262, 3, {3}).add(320, 3, std::vector<uint32_t>(768, 1)).build();
  le32(map_outside, 10 + 12 * 9 + 8, 0x7FFFFF00);
  Bytes no_offsets = grey().build();
  le32(no_offsets, 10 + 12 * 5 + 4, 0);  // the StripOffsets entry counts no values
  const struct {
    const char* what;
    Bytes file;
    Status status;
  } cases[] = {
      {"tiles", with(322, 3, {16}).build(), st::bad_file},
      {"floating-point samples", with(339, 3, {3}).build(), st::bad_file},
      {"samples of 5, 6 and 5 bits", mixed.build(), st::bad_file},
      {"YCbCr in planes", planar_ycbcr.build(), st::bad_file},
      {"a palette without its colour map", with(262, 3, {3}).build(), st::bad_file},
      {"a colour map past the end of the file", map_outside, st::short_read},
      {"a colour map of LONGs", with(262, 3, {3}).add(320, 4, std::vector<uint32_t>(768)).build(),
       st::bad_file},
      {"width 0", with(256, 3, {0}).build(), st::bad_source_geometry},
      {"height 0", with(257, 3, {0}).build(), st::bad_source_geometry},
      {"width 70000", with(256, 4, {70000}).build(), st::bad_file},
      {"no strip offsets", no_offsets, st::bad_file},
      {"JPEG compression", with(259, 3, {7}).build(), st::bad_tiff_compression},
      {"Deflate", with(259, 3, {8}).build(), st::bad_tiff_compression},
      {"a picture larger than its file", huge.build(), st::short_read},
      {"an LZW picture larger than its file could decode to", huge_lzw.build(), st::short_read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("r.tif"), c.file);
    ImageRecord r;
    EXPECT_EQ(read(dir.file("r.tif"), r), c.status);
    EXPECT_FALSE(holds_store(r));
  }
}

// A colour map of more than 256 entries fills the 256 slots with its first entries, each the
// high byte of its 16-bit values; rows that run from the bottom (Orientation 4) are line 0 at
// the bottom, as libtiff shows them.
TEST(TiffReader, LargeColourMapsAndRowsFromTheBottom) {
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  TiffBuilder t = grey_strips();
  t.entries[4].values = {3};
  std::vector<uint32_t> map(3 * 300);
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < 300; ++i) map[c * 300 + i] = ((i * 3 + c * 80) % 256) << 8 | 0x55;
  t.add(320, 3, map);
  write_file(dir.file("m.tif"), t.build());
  ImageRecord r;
  ASSERT_EQ(read(dir.file("m.tif"), r), st::ok);
  EXPECT_EQ(r.palette_count, 256);
  for (uint32_t i = 0; i < 256; ++i)
    for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(r.palette[3 * i + c], (i * 3 + c * 80) % 256);

  TiffBuilder rgb = layout(37, 23, 3, 2, Coding::lzw, 5, false, true);
  rgb.add(274, 3, {4});
  write_file(dir.file("o.tif"), rgb.build());
  ImageRecord flipped;
  ASSERT_EQ(read(dir.file("o.tif"), flipped), st::ok);
  EXPECT_EQ(flipped.orientation, 0);
  EXPECT_EQ(
      largest_difference(record_rgb(flipped), libtiff_rgb(dir.file("o.tif"), dir.file("rgb.tif"))),
      0);
}
