// Small image file headers for tests: just enough bytes for format recognition.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Stores the low byte first: 0x1234 at offset 3 puts 0x34 in byte 3 and 0x12 in byte 4. A buffer
// that is too short grows, with zeros in any gap.
inline void le16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void le32(Bytes& b, size_t at, uint32_t v) {
  le16(b, at, static_cast<uint16_t>(v));
  le16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
// The high byte goes first here, with the same growth as le16.
inline void be16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// An 18-byte TGA header.
inline Bytes tga_header(uint8_t type, uint16_t width, uint16_t height, uint8_t depth,
                        uint8_t map_type = 0, uint16_t map_first = 0, uint16_t map_length = 0,
                        uint8_t map_bits = 0, uint8_t descriptor = 0) {
  Bytes b(18, 0);
  b[1] = map_type;
  b[2] = type;
  le16(b, 3, map_first);
  le16(b, 5, map_length);
  b[7] = map_bits;
  le16(b, 12, width);
  le16(b, 14, height);
  b[16] = depth;
  b[17] = descriptor;
  return b;
}

// An 18-byte TGA header followed by pixel bytes of zero.
inline Bytes tga_file(uint8_t type, uint16_t width, uint16_t height, uint8_t depth,
                      uint8_t map_type = 0, uint8_t descriptor = 0) {
  const Bytes header = tga_header(type, width, height, depth, map_type, 0, 0, 0, descriptor);
  // Bits are rounded up to whole bytes per pixel: 10 x 4 at depth 15 takes 2 bytes each, so 18 +
  // 80 = 98 bytes. No room is added for a colour map, whose length the header gives as 0.
  Bytes b(18 + size_t{width} * height * ((depth + 7) / 8), 0);
  std::copy(header.begin(), header.end(), b.begin());
  return b;
}

// A 128-byte PCX header.
inline Bytes pcx_file(uint8_t version, uint8_t encoding, uint8_t bits, uint8_t planes,
                      uint16_t width, uint16_t height) {
  Bytes b(128, 0);
  b[0] = 0x0A;
  b[1] = version;
  b[2] = encoding;
  b[3] = bits;
  // PCX stores the last column and row, not the size: a width of 320 is written as 319. A size of
  // 0 would wrap to 65535.
  le16(b, 8, static_cast<uint16_t>(width - 1));
  le16(b, 10, static_cast<uint16_t>(height - 1));
  b[65] = planes;
  return b;
}

// A ZUNT header of 24 bytes and a few coded bytes.
inline Bytes zunt_file(uint16_t width, uint16_t height, uint8_t flags) {
  // After the first 24 bytes are cleared, 16 bytes of 0x55 remain as the coded data.
  Bytes b(40, 0x55);
  std::fill(b.begin(), b.begin() + 24, 0);
  std::copy_n("ZUNT", 4, b.begin());
  b[6] = flags;
  le16(b, 16, width);
  le16(b, 18, height);
  b[20] = 24;
  // This is the offset from which zunt_as_jfif reads the quality.
  le16(b, 22, 5);
  return b;
}
