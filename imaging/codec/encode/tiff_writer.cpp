/*
 * Writes a little-endian TIFF with one directory for a tiled JPEG image, in two steps around the
 * coded data. write_tiff_headers() takes the offsets from layout_of(), gathers the directory and
 * its data areas in memory and appends them, with the tile arrays as zeros. write_tiff_trailer()
 * computes the layout again and puts the real tile offsets and byte counts over those zeros. The
 * colour space, Huffman tables and tile count must therefore stay the same between the two calls.
 */
#include "imaging/codec/encode/tiff_writer.h"

#include <cstring>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/codec/common/table_helpers.h"

namespace {

// These are TIFF's field type codes: 2-byte, 4-byte and 8-byte values.
constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;

// The offsets of the data areas, computed before anything is written.
struct Layout {
  int n = 0;         // samples per pixel
  bool ycc = false;  // Y, Cb, Cr: three more entries and ReferenceBlackWhite
  uint32_t bits = 0, reference = 0, x_resolution = 0, y_resolution = 0;
  uint32_t q_offsets = 0, q_tables = 0, dc_offsets = 0, dc_tables = 0, ac_offsets = 0,
           ac_tables = 0, tile_offsets = 0, tile_counts = 0, data = 0;
  uint32_t dc_at[4] = {}, ac_at[4] = {};
};

int table_size(int table_class, const uint8_t* t) {
  int size = 0;
  // The encoder checked every table at its start; the size is all that is wanted here.
  static_cast<void>(check_table(table_class, t, size));
  return size;
}

// Adds up the areas in the order in which write_tiff_headers() emits them; a change to one order
// or size needs the same change in the other.
Layout layout_of(const CodecParams& p) {
  Layout l;
  l.ycc = p.colour_space == 0;
  l.n = l.ycc ? 3 : 1;
  // The first area follows the 8-byte file header, a 2-byte entry count, 12 bytes per entry and a
  // 4-byte link: 8 + 2 + 24 x 12 + 4 = 302, or 266 with 21 entries.
  uint32_t at = l.ycc ? 302 : 266;
  l.bits = at;
  at += 2 * l.n;
  if (l.ycc) {
    l.reference = at;
    at += 24;
  }
  l.x_resolution = at, at += 8;
  l.y_resolution = at, at += 8;
  l.q_offsets = at, at += 4 * l.n;
  // With three components the areas so far start at 302, 308, 332, 340, 348 and 360, and the DC
  // offsets follow at 552.
  l.q_tables = at, at += 64 * l.n;
  l.dc_offsets = at, at += 4 * l.n;
  l.dc_tables = at;
  // Huffman tables vary in length, so each one's start is noted before its size is added.
  for (int c = 0; c < l.n; ++c) l.dc_at[c] = at, at += table_size(kDcClass, p.dc_tables[c]);
  l.ac_offsets = at, at += 4 * l.n;
  l.ac_tables = at;
  for (int c = 0; c < l.n; ++c) l.ac_at[c] = at, at += table_size(kAcClass, p.ac_tables[c]);
  l.tile_offsets = at, at += 4u * p.tile_count;
  l.tile_counts = at, at += 4u * p.tile_count;
  l.data = at;
  return l;
}

struct Bytes {
  std::vector<uint8_t> b;
  void u16(uint16_t v) {
    b.resize(b.size() + 2);
    put_le16(&b[b.size() - 2], v);
  }
  void u32(uint32_t v) {
    b.resize(b.size() + 4);
    put_le32(&b[b.size() - 4], v);
  }
  void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag), u16(type), u32(count);
    // A single short fills the first two bytes of the value field and zeros fill the rest, which
    // keeps the entry at 12 bytes. Other entries put value there as four bytes.
    if (type == kShort && count == 1) {
      u16(static_cast<uint16_t>(value)), u16(0);
    } else {
      u32(value);
    }
  }
  void raw(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
};

uint16_t photometric(int16_t colour_space) {
  switch (colour_space) {
    case 0:
      return 6;
    case 1:
      return 0;
    case 2:
      return 2;
    default:
      return 5;
  }
}

}  // namespace

Status write_tiff_headers(const CodecParams& p, OutputWindow& w) {
  const Layout l = layout_of(p);
  Bytes out;
  out.raw(reinterpret_cast<const uint8_t*>("II"), 2);
  out.u16(42);
  out.u32(8);
  // This count must match the entries written below and the start offset in layout_of().
  out.u16(l.ycc ? 24 : 21);
  out.entry(254, kLong, 1, 0);
  out.entry(256, kLong, 1, p.width);
  out.entry(257, kLong, 1, p.height);
  out.entry(258, kShort, static_cast<uint32_t>(l.n), l.bits);
  // Compression 6 is TIFF's older JPEG form, in which tags 519 to 521 lead to the tables.
  out.entry(259, kLong, 1, 6);
  out.entry(262, kShort, 1, photometric(p.colour_space));
  out.entry(277, kShort, 1, static_cast<uint32_t>(l.n));
  out.entry(282, kRational, 1, l.x_resolution);
  out.entry(283, kRational, 1, l.y_resolution);
  out.entry(284, kShort, 1, 1);
  // TIFF numbers its units from 1, so 0 becomes 1, its code for no absolute unit.
  out.entry(296, kShort, 1, static_cast<uint32_t>(p.resolution_unit + 1));
  out.entry(322, kShort, 1, p.tile_width);
  out.entry(323, kShort, 1, p.tile_height);
  out.entry(324, kLong, p.tile_count, l.tile_offsets);
  out.entry(325, kLong, p.tile_count, l.tile_counts);
  out.entry(512, kShort, 1, 0);
  out.entry(515, kShort, 1, p.restart_interval);
  out.entry(519, kLong, static_cast<uint32_t>(l.n), l.q_offsets);
  out.entry(520, kLong, static_cast<uint32_t>(l.n), l.dc_offsets);
  out.entry(521, kLong, static_cast<uint32_t>(l.n), l.ac_offsets);
  out.entry(274, kShort, 1, p.top_down ? 3 : 1);
  if (l.ycc) {
    out.entry(528, kShort, 1, 2);
    // Two shorts fit in the value field itself, which entry() has no case for, so this entry is
    // put together by hand and still takes 12 bytes.
    out.u16(530), out.u16(kShort), out.u32(2);
    out.u16(static_cast<uint16_t>(p.h_sampling[0])),
        out.u16(static_cast<uint16_t>(p.v_sampling[0]));
    out.entry(532, kLong, 6, l.reference);
  }
  // A link of 0 ends the chain of directories.
  out.u32(0);
  for (int c = 0; c < l.n; ++c) out.u16(8);
  if (l.ycc)
    for (uint32_t v : {0u, 255u, 128u, 255u, 128u, 255u}) out.u32(v);
  uint8_t resolution[8];
  std::memcpy(resolution, &p.x_resolution, 8);
  out.raw(resolution, 8);
  std::memcpy(resolution, &p.y_resolution, 8);
  out.raw(resolution, 8);
  // Quantisation tables have a fixed 64 bytes, so their offsets need no array in Layout: 360, 424
  // and 488 with three components.
  for (int c = 0; c < l.n; ++c) out.u32(l.q_tables + 64u * c);
  for (int c = 0; c < l.n; ++c) out.raw(p.quant_tables[c], 64);
  for (int c = 0; c < l.n; ++c) out.u32(l.dc_at[c]);
  for (int c = 0; c < l.n; ++c)
    out.raw(p.dc_tables[c], static_cast<size_t>(table_size(kDcClass, p.dc_tables[c])));
  for (int c = 0; c < l.n; ++c) out.u32(l.ac_at[c]);
  for (int c = 0; c < l.n; ++c)
    out.raw(p.ac_tables[c], static_cast<size_t>(table_size(kAcClass, p.ac_tables[c])));
  out.b.resize(out.b.size() + 8u * p.tile_count, 0);  // the tile arrays, filled in at the end
  // The offsets count from the start of the file, so the window must stand at position 0 here.
  return w.append(out.b.data(), out.b.size());
}

Status write_tiff_trailer(const CodecParams& p, OutputWindow& w) {
  const Layout l = layout_of(p);
  std::vector<uint8_t> offsets(4u * p.tile_count), counts(4u * p.tile_count);
  for (uint32_t i = 0; i < p.tile_count; ++i) {
    put_le32(&offsets[4 * i], p.tile_offsets[i]);
    put_le32(&counts[4 * i], p.tile_byte_counts[i]);
  }
  // The arrays lie far behind the end of the data by now, so write_at() usually has to move the
  // window back; a failure here skips the counts.
  if (Status s = w.write_at(l.tile_offsets, offsets.data(), offsets.size()); s != st::ok) return s;
  return w.write_at(l.tile_counts, counts.data(), counts.size());
}
