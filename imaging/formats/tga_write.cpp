/*
 * Writes uncompressed TGA pictures by two routes. For an image record, the depth is checked, then
 * header, colour map (8-bit output only) and rows go out in that order, each row read, converted
 * and written before the next. The stream sink passes on rows exactly as they arrive: start writes
 * the header and sets the row size that write_rows multiplies by, so it must come first, and
 * finish commits the target.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/pixels.h"
#include "imaging/formats/tga.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_store.h"
#include "imaging/store/memory_providers.h"

namespace {

// Converts one record line into an output line of a bytes per pixel.
void convert_line(const ImageRecord& r, const uint8_t* line, uint8_t* out, uint32_t a,
                  uint8_t* indices) {
  const uint32_t w = r.width;
  const uint16_t bits = r.bits_per_pixel;
  // Bytes per source pixel, rounded up: 4 bits give 11 / 8 = 1, 15 bits give 22 / 8 = 2.
  const uint32_t m = (bits + 7u) / 8u;
  const bool bgr = r.colour_order != 0;
  if (m == 1) {
    const uint8_t* idx = line;
    if (bits < 8) {
      unpack_indices(line, w, bits, indices);
      idx = indices;
    }
    for (uint32_t i = 0; i < w; ++i) {
      const uint8_t* p = r.palette + 3 * idx[i];
      // With one output byte the index itself is stored, since the file carries the palette; wider
      // outputs look the colour up and store it blue first.
      switch (a) {
        case 1:
          out[i] = idx[i];
          break;
        case 2:
          put_le16(out + 2 * i, pack555(p[0], p[1], p[2]));
          break;
        default:
          out[a * i] = p[2];
          out[a * i + 1] = p[1];
          out[a * i + 2] = p[0];
          if (a == 4) out[4 * i + 3] = 0;
      }
    }
    return;
  }
  if (m == 2) {
    for (uint32_t i = 0; i < w; ++i) {
      uint16_t v = get_le16(line + 2 * i);
      if (a == 2) {
        put_le16(out + 2 * i, v);
        continue;
      }
      // Blue sits in the low five bits, red in bits 10 to 14: 0x7C00 is full red with no green or
      // blue.
      out[a * i] = expand5(v & 31);
      out[a * i + 1] = expand5((v >> 5) & 31);
      out[a * i + 2] = expand5((v >> 10) & 31);
      if (a == 4) out[4 * i + 3] = 0;
    }
    return;
  }
  for (uint32_t i = 0; i < w; ++i) {  // 24 and 32 bits: blue, green, red from the first three
    const uint8_t* p = line + m * i;
    // With colour order 0, bytes 10, 20, 30 are red, green, blue and go out as 30, 20, 10. The
    // fourth byte of a 32-bit pixel is not read.
    uint8_t b = bgr ? p[0] : p[2], g = p[1], red = bgr ? p[2] : p[0];
    if (a == 2) {
      put_le16(out + 2 * i, pack555(red, g, b));
      continue;
    }
    out[a * i] = b;
    out[a * i + 1] = g;
    out[a * i + 2] = red;
    if (a == 4) out[4 * i + 3] = 0;
  }
}

}  // namespace

// Places each field at its fixed offset, low byte first, because map_first at the odd offset 3
// rules out copying a padded struct. b must have room for 18 bytes.
void put_tga_header(const TgaHeader& h, uint8_t* b) {
  b[0] = h.id_length;
  b[1] = h.colour_map_type;
  b[2] = h.image_type;
  put_le16(b + 3, h.map_first);
  put_le16(b + 5, h.map_length);
  b[7] = h.map_entry_bits;
  put_le16(b + 8, h.x_origin);
  put_le16(b + 10, h.y_origin);
  put_le16(b + 12, h.width);
  put_le16(b + 14, h.height);
  b[16] = h.depth;
  b[17] = h.descriptor;
}

namespace {

// The TGA file of a record at 8, 16, 24 or 32 bits, into file from its start.
Status write_tga_file(platform::File& file, ImageRecord& record, uint16_t depth,
                      MemoryServices& services) {
  ImageRecord reduced;
  ImageRecord* r = &record;
  if (record.bits_per_pixel > 8 && depth == 8) {
    // convert_line can produce one byte per pixel only from palette indices, so deeper records
    // must be reduced first; reduced has to live until the last row is written.
    SQZ_TRY(reduce_to_256_colours(record, reduced, 256, services));
    r = &reduced;
  }
  TgaHeader h;
  h.colour_map_type = depth == 8 ? 1 : 0;
  h.image_type = depth == 8 ? 1 : 2;
  h.map_length = depth == 8 ? 256 : 0;
  h.map_entry_bits = depth == 8 ? 24 : 0;
  h.width = r->width;
  h.height = r->height;
  h.depth = static_cast<uint8_t>(depth);
  uint8_t raw[kTgaHeaderSize];
  put_tga_header(h, raw);
  if (platform::write_split(file, raw, sizeof raw) != st::ok) return st::short_write;
  if (depth == 8) {
    // The map is written with all 256 entries, matching map_length, however few colours the record
    // uses.
    uint8_t map[768];
    for (int i = 0; i < 256; ++i) {
      map[3 * i] = r->palette[3 * i + 2];
      map[3 * i + 1] = r->palette[3 * i + 1];
      map[3 * i + 2] = r->palette[3 * i];
    }
    if (platform::write_split(file, map, sizeof map) != st::ok) return st::short_write;
  }

  const uint32_t a = depth / 8u;
  const size_t out_bytes = size_t{r->width} * a;
  auto line = try_make_unique<uint8_t[]>(r->bytes_per_line + 4);
  auto out = try_make_unique<uint8_t[]>(out_bytes + 4);
  auto indices = try_make_unique<uint8_t[]>(size_t{r->width} + 4);
  // Failing here, or later in the loop, leaves the header and any map already in the file.
  if (!line || !out || !indices) return st::no_memory;
  const bool top_first = lines_top_down(*r);
  for (int32_t k = 0; k < r->height; ++k) {
    // The bottom row goes first: for a top-down record of 3 lines, y runs 2, 1, 0.
    int32_t y = top_first ? r->height - 1 - k : k;
    SQZ_TRY(read_image_line(*r, line.get(), y, r->bytes_per_line));
    convert_line(*r, line.get(), out.get(), a, indices.get());
    if (platform::write_split(file, out.get(), out_bytes) != st::ok) return st::short_write;
  }
  return st::ok;
}

bool tga_output_depth(uint16_t depth) {
  return depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

}  // namespace

Status write_tga(platform::File& file, ImageRecord& record, uint16_t depth,
                 MemoryServices& services) {
  if (!tga_output_depth(depth)) return st::bad_output_depth;
  return write_tga_file(file, record, depth, services);
}

Status write_tga(const std::string& path, ImageRecord& record, uint16_t depth,
                 MemoryServices& services) {
  // Checked before write_target is called, so a bad depth never touches the path.
  if (!tga_output_depth(depth)) return st::bad_output_depth;
  return write_target(
      path, [&](platform::File& file) { return write_tga(file, record, depth, services); });
}

Status write_tga_stream_header(platform::File& file, const PictureFacts& facts) {
  TgaHeader h;
  h.image_type = 2;
  h.x_origin = facts.x_origin;
  h.y_origin = facts.y_origin;
  h.width = facts.width;
  // The field has 16 bits; capping stores 65,536 rows as 65,535, where a plain cast would give 0.
  h.height = static_cast<uint16_t>(std::min<uint32_t>(facts.height, 0xFFFF));
  h.depth = static_cast<uint8_t>(facts.pixel_bytes * 8);
  // Bit 5 of the descriptor marks the first row as the top one; it replaces the caller's
  // descriptor altogether.
  h.descriptor = facts.top_down ? 0x20 : facts.descriptor;
  uint8_t raw[kTgaHeaderSize];
  put_tga_header(h, raw);
  return platform::write_split(file, raw, sizeof raw);
}

Status TgaStreamSink::start(const PictureFacts& facts) {
  row_bytes_ = size_t{facts.width} * facts.pixel_bytes;
  return write_tga_stream_header(target_.file(), facts);
}

Status TgaStreamSink::write_rows(const uint8_t* rows, uint32_t n) {
  return platform::write_split(target_.file(), rows, n * row_bytes_);
}

Status TgaStreamSink::finish() {
  return target_.commit() ? st::ok : st::target_create_failed;
}
