/*
 * Writes everything in a JTIF file that comes ahead of the coded tiles, and later fills in the
 * tile arrays. layout_of first fixes the offset of each data area; write_jtif_headers then builds
 * the areas in that order in a Bytes buffer and appends them in one go, with zeros where the tile
 * arrays belong. write_jtif_trailer computes the layout again and overwrites those zeros with the
 * tiles' offsets and sizes. Both calls therefore need the same colour space, tile count and
 * Huffman tables in the parameter block.
 */
#include <cstring>
#include <iterator>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/container/container.h"
#include "imaging/codec/container/jtif_directory.h"
#include "imaging/layout/tiff_ifd_writer.h"
#include "imaging/layout/tiff_tags.h"

namespace {

// The offsets of the data areas, computed before anything is written.
struct Layout {
  int n = 0;         // samples per pixel
  bool ycc = false;  // Y, Cb, Cr: three more entries and ReferenceBlackWhite
  uint32_t bits = 0, reference = 0, x_resolution = 0, y_resolution = 0;
  uint32_t q_offsets = 0, q_tables = 0, dc_offsets = 0, dc_tables = 0, ac_offsets = 0,
           ac_tables = 0, tile_offsets = 0, tile_counts = 0, data = 0;
  // Huffman tables differ in length, so the start of each one is kept; a quantisation table takes
  // 64 bytes, and its start follows from q_tables.
  uint32_t dc_at[4] = {}, ac_at[4] = {};
};

// Both the layout and the writing take a table's length from here, which keeps the stored offsets
// in step with the bytes.
int table_size(int table_class, const uint8_t* t) {
  int size = 0;
  // The encoder checked every table at its start; the size is all that is wanted here.
  static_cast<void>(check_table(table_class, t, size));
  return size;
}

// Entries of the directory: the Y, Cb, Cr entries follow the common ones.
uint16_t entry_count(bool ycc) {
  return static_cast<uint16_t>(std::size(kJtifDirectory) + (ycc ? std::size(kJtifYccEntries) : 0));
}

// Moves a running position through the file, storing it as an area's start before adding the
// area's length. Order and lengths must match the writes in write_jtif_headers step by step; a
// change on one side alone leaves offsets that point at the wrong bytes.
Layout layout_of(const CodecParams& p) {
  Layout l;
  l.ycc = p.colour_space == kColourYCbCr;
  l.n = l.ycc ? 3 : 1;
  // The values follow the header, the entry count, the entries and the next-directory offset.
  uint32_t at = sizeof kJtifHeader + 2 + 12u * entry_count(l.ycc) + 4;
  // With 21 entries this is 8 + 2 + 252 + 4 = 266; the three Y, Cb, Cr entries move it to 302.
  l.bits = at;
  at += 2 * l.n;
  if (l.ycc) {
    l.reference = at;
    at += 24;
  }
  l.x_resolution = at, at += 8;
  l.y_resolution = at, at += 8;
  l.q_offsets = at, at += 4 * l.n;
  l.q_tables = at, at += 64 * l.n;
  l.dc_offsets = at, at += 4 * l.n;
  l.dc_tables = at;
  for (int c = 0; c < l.n; ++c) l.dc_at[c] = at, at += table_size(kDcClass, p.dc_tables[c]);
  l.ac_offsets = at, at += 4 * l.n;
  l.ac_tables = at;
  for (int c = 0; c < l.n; ++c) l.ac_at[c] = at, at += table_size(kAcClass, p.ac_tables[c]);
  l.tile_offsets = at, at += 4u * p.tile_count;
  l.tile_counts = at, at += 4u * p.tile_count;
  // The buffer that write_jtif_headers appends ends up exactly this long.
  l.data = at;
  return l;
}

// A buffer that grows at its end. Each address is taken after the resize, because growing may move
// the storage.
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
  // One directory entry; a single SHORT sits in the first two bytes of the value field.
  void entry(const JtifEntry& e, uint32_t count, uint32_t value) {
    // YCbCrSubSampling is SHORT too, but its count of 2 keeps it out of this mask, which would
    // wipe its second value.
    if (e.type == tiff_type::short16 && count == 1) value &= 0xFFFF;
    b.resize(b.size() + 12);
    put_tiff_entry(&b[b.size() - 12], e.tag, e.type, count, value);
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

// The count and the value (or the offset of the values) of one entry of this file.
struct EntryValue {
  uint32_t count = 1;
  uint32_t value = 0;
};

// A tag without a case gets count 1 and value 0, so a new row in either directory table needs a
// case here unless those suit it.
EntryValue entry_value(uint16_t tag, const CodecParams& p, const Layout& l) {
  const uint32_t n = static_cast<uint32_t>(l.n);
  switch (tag) {
    case tiff_tag::image_width:
      return {1, p.width};
    case tiff_tag::image_length:
      return {1, p.height};
    case tiff_tag::bits_per_sample:
      return {n, l.bits};
    case tiff_tag::compression:
      return {1, tiff_compression::jpeg};
    case tiff_tag::photometric_interpretation:
      return {1, photometric(p.colour_space)};
    case tiff_tag::samples_per_pixel:
      return {1, n};
    case tiff_tag::x_resolution:
      return {1, l.x_resolution};
    case tiff_tag::y_resolution:
      return {1, l.y_resolution};
    case tiff_tag::planar_configuration:
      return {1, 1};
    case tiff_tag::resolution_unit:
      // The reader undoes this shift: units 0, 1 and 2 are stored as 1, 2 and 3.
      return {1, static_cast<uint32_t>(p.resolution_unit + 1)};
    case tiff_tag::tile_width:
      return {1, p.tile_width};
    case tiff_tag::tile_length:
      return {1, p.tile_height};
    case tiff_tag::tile_offsets:
      return {p.tile_count, l.tile_offsets};
    case tiff_tag::tile_byte_counts:
      return {p.tile_count, l.tile_counts};
    case tiff_tag::jpeg_restart_interval:
      return {1, p.restart_interval};
    case tiff_tag::jpeg_q_tables:
      return {n, l.q_offsets};
    case tiff_tag::jpeg_dc_tables:
      return {n, l.dc_offsets};
    case tiff_tag::jpeg_ac_tables:
      return {n, l.ac_offsets};
    case tiff_tag::orientation:
      // The reader takes 3 back as top_down true and 1 as false.
      return {1, p.top_down ? 3u : 1u};
    case tiff_tag::jtif_528:
      return {1, 2};
    case tiff_tag::ycbcr_subsampling:  // two SHORTs in the value field
      // Horizontal goes in the low half, vertical in the high half: 2 x 1 gives 0x00010002. The
      // casts to uint16_t stop a sign extension from spilling into the other half.
      return {2, static_cast<uint32_t>(static_cast<uint16_t>(p.h_sampling[0])) |
                     static_cast<uint32_t>(static_cast<uint16_t>(p.v_sampling[0])) << 16};
    case tiff_tag::reference_black_white:
      return {6, l.reference};
    default:  // NewSubfileType, JPEGProc
      return {1, 0};
  }
}

}  // namespace

Status write_jtif_headers(const CodecParams& p, OutputWindow& w) {
  const Layout l = layout_of(p);
  Bytes out;
  out.raw(kJtifHeader, sizeof kJtifHeader);
  out.u16(entry_count(l.ycc));
  for (const JtifEntry& e : kJtifDirectory) {
    const EntryValue v = entry_value(e.tag, p, l);
    out.entry(e, v.count, v.value);
  }
  if (l.ycc)
    for (const JtifEntry& e : kJtifYccEntries) {
      const EntryValue v = entry_value(e.tag, p, l);
      out.entry(e, v.count, v.value);
    }
  // A next-directory offset of 0 ends the chain after this one directory.
  out.u32(0);
  for (int c = 0; c < l.n; ++c) out.u16(8);
  // The reader compares all six values and refuses the file if one differs.
  if (l.ycc)
    for (uint32_t v : {0u, 255u, 128u, 255u, 128u, 255u}) out.u32(v);
  // Each resolution is copied as its 8 bytes stand in memory, and the reader copies them back the
  // same way.
  uint8_t resolution[8];
  std::memcpy(resolution, &p.x_resolution, 8);
  out.raw(resolution, 8);
  std::memcpy(resolution, &p.y_resolution, 8);
  out.raw(resolution, 8);
  // For Y, Cb, Cr the tables start at 360, 424 and 488.
  for (int c = 0; c < l.n; ++c) out.u32(l.q_tables + 64u * c);
  for (int c = 0; c < l.n; ++c) out.raw(p.quant_tables[c], 64);
  for (int c = 0; c < l.n; ++c) out.u32(l.dc_at[c]);
  for (int c = 0; c < l.n; ++c)
    out.raw(p.dc_tables[c], static_cast<size_t>(table_size(kDcClass, p.dc_tables[c])));
  for (int c = 0; c < l.n; ++c) out.u32(l.ac_at[c]);
  for (int c = 0; c < l.n; ++c)
    out.raw(p.ac_tables[c], static_cast<size_t>(table_size(kAcClass, p.ac_tables[c])));
  out.b.resize(out.b.size() + 8u * p.tile_count, 0);  // the tile arrays, filled in at the end
  return w.append(out.b.data(), out.b.size());
}

Status write_jtif_trailer(const CodecParams& p, OutputWindow& w) {
  const Layout l = layout_of(p);
  std::vector<uint8_t> offsets(4u * p.tile_count), counts(4u * p.tile_count);
  for (uint32_t i = 0; i < p.tile_count; ++i) {
    put_le32(&offsets[4 * i], p.tile_offsets[i]);
    put_le32(&counts[4 * i], p.tile_byte_counts[i]);
  }
  // These positions lie inside the block already appended, so the headers must have been written
  // first.
  SQZ_TRY(w.write_at(l.tile_offsets, offsets.data(), offsets.size()));
  return w.write_at(l.tile_counts, counts.data(), counts.size());
}
