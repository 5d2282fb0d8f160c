// The decoder's per-block and per-pixel stages as batch kernels: dequantisation with the inverse
// DCT of whole MCUs' blocks, and the colour output with chroma replication of whole MCUs. A table
// of function pointers is chosen once per engine start (SQZ4_SIMD and the processor decide); every
// kernel gives bit for bit what the scalar code of idct gives, which stays the reference and the
// fallback.
// In: quantised (or dequantised) coefficient blocks and their dequantisation tables, or the
// sample blocks of a run of MCUs. Out: the samples in place, or the pixels in the rows given.
// State: none (the kernel table is constant once chosen; the kernels may run on several threads
// at once).
#pragma once

#include <cstdint>

#include "imaging/codec/common/engine_options.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/decode/idct.h"

// The dequantisation table of each block of one MCU, in MCU block order.
struct McuDequantTables {
  int blocks;  // blocks per MCU, 1 to 10
  const DequantTable* table[10];
};

struct DecodeKernels {
  SimdLevel level;
  // dequantise_and_transform for the mcus x tables.blocks blocks that follow one another from
  // blocks: each block of quantised coefficients in zig-zag order becomes its 64 samples, column
  // by column (sample (r, c) at 8 c + r).
  void (*dequantise_transform)(int16_t* blocks, int mcus, const McuDequantTables& tables);
  // The same for blocks whose quantised coefficients are in natural order, read from
  // coefficients and written to samples (which may be coefficients).
  void (*dequantise_transform_natural)(const int16_t* coefficients, int16_t* samples, int mcus,
                                       const McuDequantTables& tables);
  // inverse_transform for count blocks of dequantised coefficients in natural order.
  void (*transform)(int16_t* blocks, int count);
  // convert_mcu_out for mcus MCUs side by side. MCU m's blocks start at blocks + m x 64 x n,
  // with n = 1 for the grey variant and luma_blocks + 2 otherwise; rows[k] is where row k of the
  // first MCU goes, MCU m's pixels start m x mcu_width pixels further. columns x row_count pixels
  // are written (columns counted from the first MCU, at most mcus x mcu_width).
  void (*convert)(const ColourOutput& c, const int16_t* blocks, int mcus, uint8_t* const* rows,
                  int columns, int row_count);
  // The Huffman MCU decoder built for BMI1, BMI2 and LZCNT (AVX2 level, where the processor has
  // them): the same coefficients.
  bool bit_manipulation = false;
};

// The kernels of the level requested_simd_level() gives.
DecodeKernels select_decode_kernels();
// The kernels of the highest level up to level that the processor runs.
DecodeKernels select_decode_kernels(SimdLevel level);

// The kernel tables of the x86-64 files, one per instruction set; select_decode_kernels calls
// each only when the processor runs its set.
DecodeKernels decode_kernels_sse2();
DecodeKernels decode_kernels_ssse3();
DecodeKernels decode_kernels_avx2();
