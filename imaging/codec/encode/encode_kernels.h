// The encoder's per-pixel and per-block stages as batch kernels: colour conversion with chroma
// subsampling of whole MCUs, and the forward DCT with quantisation of whole MCUs' blocks. A table
// of function pointers is chosen once per engine start (SQZ4_SIMD and the processor decide); every
// kernel gives bit for bit what the scalar code of colour_convert and fdct gives, which stays the
// reference and the fallback.
// In: the rows of a run of MCUs, or their sample blocks and encoder tables. Out: the sample
// blocks, or the quantised coefficients in zig-zag order and their non-zero masks. State: none
// (the kernel table is constant once chosen; the kernels may run on several threads at once).
#pragma once

#include <cstdint>

#include "imaging/codec/common/engine_options.h"
#include "imaging/codec/encode/colour_convert.h"
#include "imaging/codec/encode/quality.h"

// The encoder table of each block of one MCU, in MCU block order (every block of component 0,
// then component 1, then component 2).
struct McuQuantTables {
  int blocks;  // blocks per MCU, 1 to 6
  const EncoderTable* table[6];
};

struct EncodeKernels {
  SimdLevel level;
  // convert_mcu for mcus MCUs side by side: rows[k] points at the first MCU's pixel in its row k;
  // MCU m starts m x mcu_width pixels further. blocks receives the MCUs' blocks one MCU after
  // the other (luma_blocks + chroma_blocks blocks of 64 samples each).
  void (*convert)(const McuConverter& c, const uint8_t* const* rows, int mcus, int16_t* blocks);
  // fdct_quantise for the mcus x tables.blocks blocks that follow one another from blocks: each is
  // replaced by its quantised coefficients in zig-zag order. When nonzero is not null it receives
  // one mask per block: bit i set when zig-zag position i is not 0.
  void (*fdct_quantise)(int16_t* blocks, int mcus, const McuQuantTables& tables, uint64_t* nonzero);
  // The Huffman MCU coder built for BMI1, BMI2 and LZCNT (AVX2 level, where the processor has
  // them): the same bits.
  bool bit_manipulation = false;
};

// The kernels of the level requested_simd_level() gives.
EncodeKernels select_encode_kernels();
// The kernels of the highest level up to level that the processor runs.
EncodeKernels select_encode_kernels(SimdLevel level);

// The kernel tables of the x86-64 files, one per instruction set; select_encode_kernels calls
// each only when the processor runs its set.
EncodeKernels encode_kernels_sse2();
EncodeKernels encode_kernels_ssse3();
EncodeKernels encode_kernels_avx2();

// The scalar forward DCT with quantisation: a 16-bit fixed-point butterfly on rows and then
// columns, quantised with the encoder table and left in zig-zag order, the reference of every
// vector level.
// block: 64 samples row-major with 7 fractional bits; on return the 64 quantised coefficients in
// zig-zag order.
void fdct_quantise(int16_t* block, const EncoderTable& table);

// The transform alone: the 64 pass results in natural order, 16 F(u, v) / (2^(s[u] + s[v])
// a[u] a[v]) for the DCT F of the samples (the DC result is 32 F(0, 0)).
void forward_dct(const int16_t* block, int16_t* result);
