// The ZUNT compressed file: a 24-byte header modelled on the TGA header, an optional 768-byte
// palette, then the Huffman-coded DCT data without markers, scrambled byte by byte.
#pragma once

#include <cstdint>

inline constexpr uint8_t kZuntMagic[4] = {'Z', 'U', 'N', 'T'};
inline constexpr int kZuntHeaderSize = 24;
inline constexpr int kZuntPaletteSize = 768;

// Header fields (offsets; multi-byte fields little-endian).
namespace zunt_field {
inline constexpr int id_length = 4;
inline constexpr int palette_flag = 5;
inline constexpr int flags = 6;
inline constexpr int map_origin = 7;
inline constexpr int map_length = 9;
inline constexpr int map_entry_size = 11;
inline constexpr int x_origin = 12;
inline constexpr int y_origin = 14;
inline constexpr int width = 16;
inline constexpr int height = 18;
inline constexpr int bits = 20;
inline constexpr int descriptor = 21;
inline constexpr int quality = 22;
}  // namespace zunt_field

// Flags byte: bits 0-3 the low bits of a TGA source's image type (1 when the palette is stored).
namespace zunt_flag {
inline constexpr uint8_t type_bits = 0x0F;
inline constexpr uint8_t palette_stored = 0x01;  // in the type bits
inline constexpr uint8_t luma_2x2 = 0x10;
inline constexpr uint8_t luma_1x1 = 0x20;  // also written for grey sources
inline constexpr uint8_t one_component = 0x40;
inline constexpr uint8_t half_height = 0x80;
}  // namespace zunt_flag

// Every byte of the coded data is stored as (byte - K) mod 256; the header and palette are plain.
inline constexpr uint8_t kZuntScramble = 0x35;

inline uint8_t zunt_scramble(uint8_t b) {
  return static_cast<uint8_t>(b - kZuntScramble);
}
inline uint8_t zunt_unscramble(uint8_t b) {
  return static_cast<uint8_t>(b + kZuntScramble);
}
