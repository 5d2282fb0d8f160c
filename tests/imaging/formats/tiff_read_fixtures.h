// TIFF files put together in memory for the reader's tests: one directory of the entries given,
// the basic entries of a picture, its strips stored, PackBits- or LZW-coded (with or without
// differencing), and the whole layout of chunky or planar pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/formats/tiff.h"
#include "tests/support/fixtures.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/store_env.h"

inline Status read(const std::string& path, ImageRecord& r, DamageNote* damage = nullptr,
                   uint16_t preference = memory_preference::extended) {
  return read_tiff(path, r, kLoadLines, preference, 0, 0, services(), damage);
}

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
inline uint8_t pixel_byte(uint32_t i, uint32_t y) {
  return static_cast<uint8_t>(i * 7 + y * 31 + (i * y) % 13);
}

// The basic entries of a picture of w x h with samples of bits each.
inline TiffBuilder picture(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits,
                           uint16_t photometric, bool big_endian = false) {
  TiffBuilder t;
  t.big_endian = big_endian;
  t.add(256, 3, {w}).add(257, 4, {h}).add(258, 3, std::vector<uint32_t>(samples, bits));
  t.add(259, 3, {1}).add(262, 3, {photometric}).add(273, 4, {}).add(277, 3, {samples});
  return t;
}

// Rows of stored bytes, row_bytes each, split into strips of rows_per_strip rows.
inline std::vector<Bytes> strips_of(uint32_t row_bytes, uint32_t h, uint32_t rows_per_strip) {
  std::vector<Bytes> strips;
  for (uint32_t y = 0; y < h; ++y) {
    if (y % rows_per_strip == 0) strips.emplace_back();
    for (uint32_t i = 0; i < row_bytes; ++i) strips.back().push_back(pixel_byte(i, y));
  }
  return strips;
}

// PackBits of a strip: runs of three or more equal bytes as run packets, the rest as literals.
inline Bytes packbits(const Bytes& in) {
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
inline Bytes differenced(Bytes rows, uint32_t row_bytes, uint32_t samples, uint16_t bits = 8,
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

inline std::vector<Bytes> coded(const std::vector<Bytes>& strips, Coding c, uint32_t row_bytes,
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

inline uint16_t compression_of(Coding c) {
  return c == Coding::none ? 1 : c == Coding::packbits ? 32773 : 5;
}

// A picture of w x h chunky (planes 1) or in planes, strips of rows_per_strip rows, samples of
// bits each.
inline TiffBuilder layout(uint32_t w, uint32_t h, uint16_t samples, uint16_t photometric, Coding c,
                          uint32_t rows_per_strip, bool planes, bool big_endian,
                          uint16_t bits = 8) {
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
