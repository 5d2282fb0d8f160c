/*
 * Writes an image as a PCX file in one forward pass: the header, the run-length coded lines, then
 * a marked table of 256 colours. The overload taking a path hands an open file to the other, which
 * works from the record that eight_bit_record yields. Each line passes through three buffers, as
 * stored, as one index per pixel, and as coded bytes. The first step to fail ends the write with
 * its status.
 */
#include <algorithm>
#include <cstring>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/palette.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pixels.h"
#include "imaging/formats/run_length.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_store.h"

void put_pcx_header(const PcxHeader& h, uint8_t* b) {
  // Bytes from 70 to the header's end have no field and stay 0.
  std::memset(b, 0, kPcxHeaderSize);
  b[0] = h.manufacturer;
  b[1] = h.version;
  b[2] = h.encoding;
  b[3] = h.bits_per_plane;
  put_le16(b + 4, h.x_min);
  put_le16(b + 6, h.y_min);
  put_le16(b + 8, h.x_max);
  put_le16(b + 10, h.y_max);
  put_le16(b + 12, h.h_resolution);
  put_le16(b + 14, h.v_resolution);
  std::memcpy(b + 16, h.palette16, sizeof h.palette16);
  b[64] = h.reserved;
  b[65] = h.planes;
  put_le16(b + 66, h.bytes_per_line);
  put_le16(b + 68, h.palette_info);
}

Status write_pcx(const std::string& path, ImageRecord& record, MemoryServices& services) {
  return write_target(path,
                      [&](platform::File& file) { return write_pcx(file, record, services); });
}

Status write_pcx(platform::File& file, ImageRecord& record, MemoryServices& services) {
  if (record.width == 0 || record.height == 0) return st::zero_size;
  ImageRecord reduced, *r;
  SQZ_TRY(eight_bit_record(record, reduced, r, services));
  const uint32_t w = r->width;
  const uint32_t line_bytes = (w + 1) & ~1u;  // a whole number of 16-bit words
  PcxHeader h;
  // The corners are inclusive: a width of 5 gives x_max 4, while bytes_per_line is 6.
  h.x_max = static_cast<uint16_t>(w - 1);
  h.y_max = static_cast<uint16_t>(r->height - 1);
  h.bytes_per_line = static_cast<uint16_t>(line_bytes);
  uint8_t raw[kPcxHeaderSize];
  put_pcx_header(h, raw);
  SQZ_TRY(platform::write_split(file, raw, sizeof raw));

  auto line = try_make_unique<uint8_t[]>(r->bytes_per_line);
  auto indices = try_make_unique<uint8_t[]>(line_bytes);  // the pad byte of an odd width stays 0
  // The worst case is a line of unequal neighbours all 0xC0 or more, each coded as two bytes.
  auto coded = try_make_unique<uint8_t[]>(2 * size_t{line_bytes});
  if (!line || !indices || !coded) return st::no_memory;
  const bool top_first = lines_top_down(*r);
  for (int32_t k = 0; k < r->height; ++k) {
    // A record stored bottom line first is read from its last line back, so the file runs top
    // down.
    int32_t y = top_first ? k : r->height - 1 - k;
    SQZ_TRY(read_image_line(*r, line.get(), y, r->bytes_per_line));
    if (r->bits_per_pixel == 8) {
      std::memcpy(indices.get(), line.get(), w);
    } else {
      unpack_indices(line.get(), w, r->bits_per_pixel, indices.get());
    }
    // The pad byte is coded too, and no run crosses into the next line.
    size_t n = pcx_encode_line(indices.get(), line_bytes, coded.get());
    SQZ_TRY(platform::write_split(file, coded.get(), n));
  }
  uint8_t trailer[kPcxTrailerSize];
  trailer[0] = kPcxTrailerMark;
  put_palette(r->palette, 256, kRgbPalette, trailer + 1);
  return platform::write_split(file, trailer, sizeof trailer);
}
