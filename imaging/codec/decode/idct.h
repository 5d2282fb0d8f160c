// Inverse DCT and colour output: dequantisation, a 16-bit fixed-point inverse transform, and
// the conversion of an MCU's blocks into output pixels through two chrominance tables.
//
// Dequantisation of JFIF frames with quantisers above 255 (16-bit tables, as cjpeg writes for low
// qualities), which the kernels' 16-bit multipliers cannot hold: each coefficient times its
// quantiser and the transform's factor, saturated to 16 bits, for the kernels' transform of
// dequantised blocks. The same dequantised values as the kernels give, to the rounding.
//
// The wide dequantisation takes a table of 64 quantisers in zig-zag order and blocks of quantised
// coefficients in natural order, and gives the dequantised blocks.
// State: constant tables (the wide tables are plain data).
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

struct WideDequant {
  float scale[64];  // natural order: the quantiser times 8 times the factors of row and column
};

void build_wide_dequant(const uint16_t* zigzag_table, WideDequant& out);

// count blocks from in to out (which may be in); block b through per_block[b % period].
void dequantise_wide(const int16_t* in, int16_t* out, int count,
                     const WideDequant* const* per_block, int period);
