// Dequantisation of JFIF frames with quantisers above 255 (16-bit tables, as cjpeg writes for low
// qualities), which the kernels' 16-bit multipliers cannot hold: each coefficient times its
// quantiser and the transform's factor, saturated to 16 bits, for the kernels' transform of
// dequantised blocks. The same dequantised values as the kernels give, to the rounding.
//
// In: a table of 64 quantisers in zig-zag order; blocks of quantised coefficients in natural
// order. Out: the dequantised blocks. State: none (the tables are plain data).
#pragma once

#include <cstdint>

struct WideDequant {
  float scale[64];  // natural order: the quantiser times 8 times the factors of row and column
};

void build_wide_dequant(const uint16_t* zigzag_table, WideDequant& out);

// count blocks from in to out (which may be in); block b through per_block[b % period].
void dequantise_wide(const int16_t* in, int16_t* out, int count,
                     const WideDequant* const* per_block, int period);
