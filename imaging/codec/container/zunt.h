// The ZUNT compressed file: a 24-byte header modelled on the TGA header, an optional 768-byte
// palette, then the Huffman-coded DCT data without markers, scrambled byte by byte. The layout,
// the flags, the scramble, the header's bytes both ways and the start of the file as the decoder
// needs it (the container's read_start). No state.
// State: constant.
#pragma once

#include <cstdint>

#include "imaging/base/byte_order.h"
#include "imaging/base/status.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/platform/file.h"

struct ContainerFacts;
struct FileReader;
struct ZuntTables;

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
// K is each writer's own: ours is kZuntScramble, and files of other writers are read with theirs.
inline constexpr uint8_t kZuntScramble = 0x35;

inline uint8_t zunt_scramble(uint8_t b, uint8_t key = kZuntScramble) {
  return static_cast<uint8_t>(b - key);
}
inline uint8_t zunt_unscramble(uint8_t b, uint8_t key = kZuntScramble) {
  return static_cast<uint8_t>(b + key);
}

// The header's fields.
struct ZuntHeader {
  uint8_t palette_flag = 0;  // 1: the palette follows the header
  uint8_t flags = 0;
  uint16_t map_origin = 0;  // a TGA source's colour map fields, copied
  uint16_t map_length = 0;
  uint8_t map_entry_bits = 0;
  uint16_t x_origin = 0;
  uint16_t y_origin = 0;
  uint16_t width = 0;
  uint16_t height = 0;  // coded rows: half the picture's when the half-height flag is set
  uint8_t bits = 0;     // the source's bits per pixel
  uint8_t descriptor = 0;
  uint16_t quality = 0;  // the quantiser scale Q

  bool has_palette() const { return palette_flag == 1; }
  bool half_height() const { return (flags & zunt_flag::half_height) != 0; }
  int components() const { return (flags & zunt_flag::one_component) ? 1 : 3; }
  // Rows run top row first when the descriptor's origin bits (4 and 5) hold 2 or 3.
  bool top_down() const { return (descriptor & 0x30) > 0x10; }
  // Luminance sampling: 2 x 2 wins over 1 x 1; neither flag gives 2 x 1. Chrominance is 1 x 1.
  int16_t luma_h_sampling() const {
    return (flags & zunt_flag::luma_2x2) ? 2 : (flags & zunt_flag::luma_1x1) ? 1 : 2;
  }
  int16_t luma_v_sampling() const { return (flags & zunt_flag::luma_2x2) ? 2 : 1; }
  // Where the coded data starts: after the header, and the palette when there is one.
  int64_t data_offset() const { return kZuntHeaderSize + (has_palette() ? kZuntPaletteSize : 0); }
};

// The header from its 24 bytes (the magic is not compared again).
inline ZuntHeader parse_zunt_header(const uint8_t* bytes) {
  ZuntHeader h;
  h.palette_flag = bytes[zunt_field::palette_flag];
  h.flags = bytes[zunt_field::flags];
  h.x_origin = get_le16(bytes + zunt_field::x_origin);
  h.y_origin = get_le16(bytes + zunt_field::y_origin);
  h.width = get_le16(bytes + zunt_field::width);
  h.height = get_le16(bytes + zunt_field::height);
  h.descriptor = bytes[zunt_field::descriptor];
  h.quality = get_le16(bytes + zunt_field::quality);
  return h;
}

// The header's 24 bytes, its fields in the order of a TGA header.
void format_zunt_header(const ZuntHeader& h, uint8_t* bytes);

// The ZUNT container's read_start: the header, the palette, the size, sampling and scaled tables
// the header implies.
Status read_zunt_start(platform::File& file, FileReader& reader, CodecParams& p, ZuntTables& tables,
                       ContainerFacts& facts);
