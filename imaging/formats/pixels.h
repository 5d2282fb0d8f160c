// Pixel conversions the raster formats share: 5-bit channels to 8 bits and back, and indices
// packed 1, 2 or 4 to a byte.
#pragma once

#include <cstdint>

// A 5-bit channel as 8 bits: zero stays zero, any other value gets its low three bits set.
inline uint8_t expand5(unsigned c) {
  return c ? static_cast<uint8_t>((c << 3) | 7) : 0;
}
// A 5-5-5 word (red in bits 10-14, green 5-9, blue 0-4) from 8-bit channels.
inline uint16_t pack555(unsigned red, unsigned green, unsigned blue) {
  return static_cast<uint16_t>(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
}

// Unpacks a line of 1, 2 or 4 bits per pixel to one byte per pixel, most significant bits first.
inline void unpack_indices(const uint8_t* line, uint32_t width, uint16_t bits, uint8_t* out) {
  const unsigned per_byte = 8 / bits, mask = (1u << bits) - 1;
  for (uint32_t i = 0; i < width; ++i) {
    unsigned shift = 8 - bits * (i % per_byte + 1);
    out[i] = static_cast<uint8_t>((line[i / per_byte] >> shift) & mask);
  }
}
