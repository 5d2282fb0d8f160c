// Colour tables as the raster formats store them, and the record's palette they become.
//
// A record's palette is 256 entries of red, green, blue (768 bytes). On file a table is a run of
// entries of a fixed size whose bytes name the three channels at fixed places: BMP's four-byte
// entries (blue, green, red, 0), the three-byte ones of OS/2 BMP and 24-bit TGA maps (blue,
// green, red), and the red, green, blue triplets of PCX and GIF. Layouts of another shape (TGA's
// 5-5-5 entries, TIFF's three 16-bit planes) get their own functions beside these.
// State: none.
#pragma once

#include <cstddef>
#include <cstdint>

struct PaletteLayout {
  uint8_t entry_bytes;
  uint8_t red, green, blue;  // byte offsets inside an entry
};

inline constexpr PaletteLayout kBgr0Palette{4, 2, 1, 0};  // Windows BMP
inline constexpr PaletteLayout kBgrPalette{3, 2, 1, 0};   // OS/2 BMP, TGA 24-bit map
inline constexpr PaletteLayout kRgbPalette{3, 0, 1, 2};   // PCX, GIF

inline constexpr uint32_t kPaletteSlots = 256;

// Stores count entries of a table into palette slots first, first + 1, ...; entries past slot
// 255 are passed over.
void read_palette(const uint8_t* table, uint32_t count, const PaletteLayout& layout,
                  uint8_t* palette, uint32_t first = 0);
// Stores count entries of a table into slots 0, 1, ... and makes the slots past them black.
void read_whole_palette(const uint8_t* table, uint32_t count, const PaletteLayout& layout,
                        uint8_t* palette);
// A TIFF ColorMap of entries x 3 16-bit values (all reds, all greens, all blues, in the file's
// byte order) into a palette's slots: each slot takes the high bytes; entries past 256 are passed
// over, slots past the entries are black. Returns the entries given to slots.
uint16_t tiff_colour_map_to_palette(const uint8_t* values, uint32_t entries, bool big_endian,
                                    uint8_t* palette);
// A palette's 256 slots as the 768 values of a TIFF ColorMap: all reds, all greens, all blues,
// each palette byte x 256.
void palette_to_tiff_colour_map(const uint8_t* palette, uint16_t* values);
// Puts palette slots 0 to count - 1 (at most 256) into a table; bytes of an entry that name no
// channel are 0. Returns the bytes put.
size_t put_palette(const uint8_t* palette, uint32_t count, const PaletteLayout& layout,
                   uint8_t* table);
