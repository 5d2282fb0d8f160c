/*
 * Moves colour tables between file layouts and the record's palette, which holds red, green and
 * blue bytes per slot. Interleaved tables are described by a PaletteLayout; TIFF maps are planar
 * with 16-bit values.
 */
#include "imaging/formats/palette.h"

#include <algorithm>
#include <cstring>

void read_palette(const uint8_t* table, uint32_t count, const PaletteLayout& layout,
                  uint8_t* palette, uint32_t first) {
  // Entries that would land past the last slot are dropped; slots not reached keep their contents.
  for (uint32_t k = 0; k < count && first + k < kPaletteSlots; ++k) {
    const uint8_t* e = table + size_t{k} * layout.entry_bytes;
    uint8_t* p = palette + 3 * (first + k);
    p[0] = e[layout.red];
    p[1] = e[layout.green];
    p[2] = e[layout.blue];
  }
}

size_t put_palette(const uint8_t* palette, uint32_t count, const PaletteLayout& layout,
                   uint8_t* table) {
  count = std::min(count, kPaletteSlots);
  const size_t bytes = size_t{count} * layout.entry_bytes;
  // Clears bytes of an entry that the layout assigns to no colour.
  std::memset(table, 0, bytes);
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* e = table + size_t{k} * layout.entry_bytes;
    const uint8_t* p = palette + 3 * k;
    e[layout.red] = p[0];
    e[layout.green] = p[1];
    e[layout.blue] = p[2];
  }
  return bytes;
}

void read_whole_palette(const uint8_t* table, uint32_t count, const PaletteLayout& layout,
                        uint8_t* palette) {
  std::memset(palette, 0, 3 * kPaletteSlots);
  read_palette(table, count, layout, palette);
}

uint16_t tiff_colour_map_to_palette(const uint8_t* values, uint32_t entries, bool big_endian,
                                    uint8_t* palette) {
  std::memset(palette, 0, 768);
  const uint32_t slots = std::min<uint32_t>(entries, 256);
  // Keeps the high byte of each value. With 16 entries, green of entry 3 is value 19, at bytes 38
  // and 39; big-endian data has the high one at 38.
  const size_t high = big_endian ? 0 : 1;
  for (uint32_t i = 0; i < slots; ++i) {
    for (uint32_t c = 0; c < 3; ++c)
      palette[3 * i + c] = values[2 * (size_t{c} * entries + i) + high];
  }
  return static_cast<uint16_t>(slots);
}

void palette_to_tiff_colour_map(const uint8_t* palette, uint16_t* values) {
  // values must have room for three full planes; 0xAB becomes 0xAB00.
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < kPaletteSlots; ++i)
      values[kPaletteSlots * c + i] = static_cast<uint16_t>(palette[3 * i + c] << 8);
}
