/*
 * Reads a record line by line through read_image_line and either converts the lines to a top-first
 * RGB picture, returns their raw bytes, or only checks that they read. The first line that fails
 * ends the work, and no partial result is returned.
 */
#include "tests/support/record_pixels.h"

#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/store/image_store.h"

namespace {

uint8_t five_to_eight(unsigned c) {
  // Filling the low bits with ones takes 31 to 255 and 1 to 15; 0 is kept apart so that black
  // stays black.
  return c ? static_cast<uint8_t>((c << 3) | 7) : 0;
}

void pixel_rgb(const ImageRecord& r, const uint8_t* line, uint32_t x, uint8_t* rgb) {
  const uint16_t bits = r.bits_per_pixel;
  if (bits <= 8) {
    // The leftmost pixel sits in the highest bits: at 4 bits, x = 2 reads byte 1 with shift 4, and
    // x = 3 the same byte with shift 0.
    const unsigned per_byte = 8 / bits, shift = 8 - bits * (x % per_byte + 1);
    const unsigned index = (line[x / per_byte] >> shift) & ((1u << bits) - 1);
    for (int c = 0; c < 3; ++c) rgb[c] = r.palette[3 * index + c];
    return;
  }
  if (bits == 16) {
    const uint16_t w = get_le16(line + 2 * x);
    rgb[0] = five_to_eight((w >> 10) & 31);
    rgb[1] = five_to_eight((w >> 5) & 31);
    rgb[2] = five_to_eight(w & 31);
    return;
  }
  const uint8_t* p = line + x * (bits / 8u);
  // With colour_order set the bytes are stored blue first, so the outer two change places; a
  // fourth byte at 32 bits is ignored.
  rgb[0] = r.colour_order ? p[2] : p[0];
  rgb[1] = p[1];
  rgb[2] = r.colour_order ? p[0] : p[2];
}

}  // namespace

Picture record_rgb(ImageRecord& r) {
  Picture p;
  p.width = r.width, p.height = r.height, p.channels = 3;
  p.pixels.resize(size_t(r.width) * r.height * 3);
  std::vector<uint8_t> line(r.bytes_per_line + 4);
  const bool top_first = r.orientation & 2, right_first = r.orientation & 1;
  for (int32_t k = 0; k < r.height; ++k) {
    const int32_t y = top_first ? k : r.height - 1 - k;
    if (read_image_line(r, line.data(), y, r.bytes_per_line) != st::ok) return Picture{};
    for (uint32_t x = 0; x < r.width; ++x)
      pixel_rgb(r, line.data(), right_first ? r.width - 1 - x : x,
                &p.pixels[(size_t(k) * r.width + x) * 3]);
  }
  return p;
}

std::vector<uint8_t> stored_lines(ImageRecord& r, uint32_t bytes) {
  std::vector<uint8_t> all, line(r.bytes_per_line);
  for (int32_t y = 0; y < r.height; ++y) {
    if (read_image_line(r, line.data(), y, r.bytes_per_line) != st::ok) return {};
    // bytes must not exceed bytes_per_line, since line holds no more than that.
    all.insert(all.end(), line.begin(), line.begin() + bytes);
  }
  return all;
}

bool every_line_reads(ImageRecord& r) {
  std::vector<uint8_t> line(r.bytes_per_line);
  for (int32_t y = 0; y < r.height; ++y)
    if (read_image_line(r, line.data(), y, r.bytes_per_line) != st::ok) return false;
  return true;
}
