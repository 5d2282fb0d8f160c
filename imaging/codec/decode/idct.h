// Inverse DCT and colour output: dequantisation, a 16-bit fixed-point inverse transform, and
// the conversion of an MCU's blocks into output pixels through two chrominance tables.
// State: constant tables.
#pragma once

#include <cstdint>

#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/decode/jpeg_frame.h"

// Replaces a block in zig-zag order by its 64 samples (256 x (value - 128), saturated). The
// samples come column by column: sample (row r, column c) at 8 c + r, the order the row pass
// leaves them in; the colour output reads them so.
void dequantise_and_transform(int16_t* block, const DequantTable& table);

// Dequantises one coefficient v of natural position k.
inline int16_t dequantise(int16_t v, int k, const DequantTable& t) {
  int16_t shifted = static_cast<int16_t>(v * (1 << t.shift[k]));
  return static_cast<int16_t>((t.multiplier[k] * shifted + 16384) >> 15);
}
// The transform alone, of a block already dequantised into natural order.
void inverse_transform(int16_t* block);

enum class OutputVariant { one_by_one, two_by_one, two_by_two, four_by_one, grey };

struct ColourOutput {
  OutputVariant variant = OutputVariant::two_by_one;
  int pixel_bytes = 3;  // 1 grey, 2 (5-5-5), 3 (blue, green, red), 4 (and a fourth byte)
  int mcu_width = 16, mcu_height = 8;
  int luma_blocks = 2;
  // The general layout (general_output), which the variants do not describe: each component's
  // factors, and the colour space of the components.
  bool general = false;
  FrameColour colour = FrameColour::ycbcr;
  int components = 3;
  int h[4] = {}, v[4] = {};
};

// Writes the pixels of one MCU: rows[k] receives row k; columns x rows pixels are written.
void convert_mcu_out(const ColourOutput& c, const int16_t* blocks, uint8_t* const* rows,
                     int columns, int row_count);

// The chrominance table entries, for tests.
struct ChromaEntry {
  int16_t first, second;
};
const ChromaEntry* cb_table();  // (blue part, green part)
const ChromaEntry* cr_table();  // (green part, red part)
