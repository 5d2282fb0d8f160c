// Pixel conversions the raster formats share: 5- and 6-bit channels to 8 bits and back, 16-bit
// words of 5-5-5 and 5-6-5 channels, pixels whose channels are bytes at any place in a 32-bit
// word, indices packed 1, 2 or 4 to a byte, and decoded rows as colour triplets.
// State: none.
#pragma once

#include <cstdint>
#include <cstring>

#include "imaging/base/byte_order.h"

// A 5-bit channel as 8 bits: zero stays zero, any other value gets its low three bits set.
inline uint8_t expand5(unsigned c) {
  return c ? static_cast<uint8_t>((c << 3) | 7) : 0;
}
// A 6-bit channel as 8 bits, the same way: zero stays zero, any other value gets its low two
// bits set.
inline uint8_t expand6(unsigned c) {
  return c ? static_cast<uint8_t>((c << 2) | 3) : 0;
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

// A 5-5-5 word as blue, green, red bytes (the top bit is not a channel).
inline void bgr_from_555(uint16_t v, uint8_t* bgr) {
  bgr[0] = expand5(v & 31);
  bgr[1] = expand5((v >> 5) & 31);
  bgr[2] = expand5((v >> 10) & 31);
}
// A 5-6-5 word (red in bits 11-15, green 5-10, blue 0-4) as blue, green, red bytes.
inline void bgr_from_565(uint16_t v, uint8_t* bgr) {
  bgr[0] = expand5(v & 31);
  bgr[1] = expand6((v >> 5) & 63);
  bgr[2] = expand5((v >> 11) & 31);
}

// Where the channels of a 32-bit pixel lie: the byte (0 to 3, little-endian order) of each.
struct ChannelBytes {
  uint8_t red, green, blue;
};
// A row of 32-bit pixels as blue, green, red, 0 quadruplets.
inline void bgr0_from_channel_bytes(const uint8_t* in, uint32_t width, ChannelBytes at,
                                    uint8_t* out) {
  for (uint32_t i = 0; i < width; ++i, in += 4, out += 4) {
    uint8_t b = in[at.blue], g = in[at.green], r = in[at.red];
    out[0] = b;
    out[1] = g;
    out[2] = r;
    out[3] = 0;
  }
}

// Packs one byte per pixel into a line of 1, 2 or 4 bits per pixel, most significant bits
// first; the bits of the last byte past the width are 0.
inline void pack_indices(const uint8_t* indices, uint32_t width, uint16_t bits, uint8_t* line) {
  const unsigned per_byte = 8 / bits, mask = (1u << bits) - 1;
  for (uint32_t i = 0; i < width; i += per_byte) {
    unsigned byte = 0;
    for (unsigned k = 0; k < per_byte; ++k) {
      unsigned v = i + k < width ? indices[i + k] & mask : 0;
      byte |= v << (8 - bits * (k + 1));
    }
    line[i / per_byte] = static_cast<uint8_t>(byte);
  }
}

// The byte order of colour triplets in a file: blue, green, red (BMP, TGA) or red, green, blue
// (TIFF, PCX and GIF tables).
enum class TripletOrder : uint8_t { bgr, rgb };

// A decoded row of width pixels of pixel_bytes each (1: a grey byte; 2: a 5-5-5 word; 3: blue,
// green, red; 4: blue, green, red and a fourth byte) as width triplets in the given order.
inline void triplets_from_row(const uint8_t* row, uint32_t width, int pixel_bytes,
                              TripletOrder order, uint8_t* out) {
  switch (pixel_bytes) {
    case 1:
      for (uint32_t i = 0; i < width; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = row[i];
      return;
    case 2:
      for (uint32_t i = 0; i < width; ++i) bgr_from_555(get_le16(row + 2 * i), out + 3 * i);
      break;
    case 3:
      if (order == TripletOrder::rgb) {
        for (uint32_t i = 0; i < width; ++i, row += 3, out += 3) {
          out[0] = row[2];
          out[1] = row[1];
          out[2] = row[0];
        }
        return;
      }
      std::memcpy(out, row, size_t{width} * 3);
      return;
    default:
      for (uint32_t i = 0; i < width; ++i) std::memcpy(out + 3 * i, row + 4 * i, 3);
  }
  if (order == TripletOrder::rgb)
    for (uint32_t i = 0; i < width; ++i) {
      const uint8_t b = out[3 * i];
      out[3 * i] = out[3 * i + 2];
      out[3 * i + 2] = b;
    }
}
