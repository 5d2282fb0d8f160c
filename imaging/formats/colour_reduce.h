// Colour reduction to 256 colours and the VGA palette.
//
// Colours are ordered along a bit-interleaved (Z-order) curve through the 5-bit RGB cube: the
// colour code interleaves the top five bits of red, green and blue, most significant first
// (bits 14..0 = R7 G7 B7 R6 G6 B6 ... R3 G3 B3). The histogram is cut along that curve into runs
// of roughly equal population, and pixels are matched to the palette by their position on the
// curve, without colour distances. A record of colour codes (image_flag::colour_codes: each
// pixel's code in 16 bits, all that the reduction reads of a pixel) is counted, matched and
// reduced as the pixels it was made from.
// State: per matcher (its lookup table).
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/base/status.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

inline constexpr uint32_t kColourCodes = 32768;

// The code of a colour from the top five bits of its channels.
uint16_t colour_code(uint8_t red, uint8_t green, uint8_t blue);
// Each channel's five bits in bits 7..3, zeros below.
void decode_colour_code(uint16_t code, uint8_t rgb[3]);

// The colour code of each pixel of a row of blue, green, red pixels of pixel_bytes (3 or 4;
// other sizes write nothing) as a little-endian 16-bit value: a line of a record of colour codes.
void colour_codes_of_row(const uint8_t* row, uint32_t width, int pixel_bytes, uint8_t* codes);

// Adds one row of 16-, 24- or 32-bit pixels to a histogram of 32768 saturating counters.
void count_colours(const uint8_t* line, uint32_t width, uint16_t bits, uint16_t* histogram,
                   uint8_t colour_order);
// Adds one row of colour codes (as colour_codes_of_row writes them) to such a histogram.
void count_colour_codes(const uint8_t* codes, uint32_t width, uint16_t* histogram);
// Fills up to wanted palette entries (red, green, blue) from the histogram; returns how many.
int choose_palette(uint32_t pixels, const uint16_t* histogram, uint32_t codes, uint8_t* palette,
                   int wanted);
// Matches pixels to a palette by their position on the curve: the palette's colour codes sorted,
// and the answer for every code, built once per entry count.
class PaletteMatcher {
 public:
  PaletteMatcher();
  // Sorts the colour codes of a palette of count entries.
  void build(const uint8_t* palette, int count);
  // Writes one palette index per pixel of a 16-, 24- or 32-bit row, matching among the first
  // count sorted entries.
  void map_row(const uint8_t* line, uint32_t width, uint16_t bits, uint8_t* out, int count,
               uint8_t colour_order);
  // The same for a row of colour codes.
  void map_codes(const uint8_t* codes, uint32_t width, uint8_t* out, int count);
  // The palette index of the i-th entry of the sorted codes.
  uint8_t index_at(int i) const;

 private:
  uint8_t search(uint16_t code, int count) const;
  // The answers for the first count sorted entries (clamped to the entries there are).
  const uint8_t* answers(int count);
  void build_answers(int count);

  uint16_t code_[256] = {};
  uint8_t index_[256] = {};
  int size_ = 0;
  int mapped_count_ = -1;
  std::unique_ptr<uint8_t[]> answer_;  // kColourCodes entries
};

// Adds every line of a record of 16, 24 or 32 bits, or of colour codes, to a histogram.
Status count_record_colours(ImageRecord& record, uint16_t* histogram);

// Reduces a record of more than 8 bits (pixels or colour codes) into a new 8-bit record with a
// palette of at most wanted entries, stored by services; a record of 8 bits or fewer is left as
// it is.
Status reduce_to_256_colours(ImageRecord& source, ImageRecord& destination, int wanted,
                             MemoryServices& services);
// A 256-colour palette for a loaded record (no_memory when the histogram cannot be had).
Status compute_vga_palette(ImageRecord& record, uint8_t* palette);
