/*
 * Holds the scalar kernels and picks the kernel table for a SIMD level. The scalar kernels loop
 * over blocks or MCUs and leave the arithmetic to the single-block and single-MCU functions of
 * idct.
 */
#include "imaging/codec/decode/decode_kernels.h"

#include <cstddef>
#include <cstring>

#include "imaging/codec/common/standard_tables.h"

namespace {

void dequantise_transform_scalar(int16_t* blocks, int mcus, const McuDequantTables& tables) {
  const int count = mcus * tables.blocks;
  // The tables repeat with each MCU: with 6 blocks per MCU, block 7 is the second block of the
  // second MCU and uses table[1].
  for (int b = 0; b < count; ++b)
    dequantise_and_transform(blocks + 64 * b, *tables.table[b % tables.blocks]);
}

void dequantise_transform_natural_scalar(const int16_t* coefficients, int16_t* samples, int mcus,
                                         const McuDequantTables& tables) {
  const int count = mcus * tables.blocks;
  // Copying first lets the rest work in place; when both pointers are the same there is nothing to
  // copy, and memcpy must not be given overlapping ranges.
  if (samples != coefficients)
    std::memcpy(samples, coefficients, sizeof(int16_t) * 64 * static_cast<size_t>(count));
  for (int b = 0; b < count; ++b) {
    int16_t* block = samples + 64 * b;
    const DequantTable& t = *tables.table[b % tables.blocks];
    for (int k = 0; k < 64; ++k)
      if (block[k] != 0) block[k] = dequantise(block[k], k, t);
    inverse_transform(block);
  }
}

void transform_scalar(int16_t* blocks, int count) {
  for (int b = 0; b < count; ++b) inverse_transform(blocks + 64 * b);
}

void convert_scalar(const ColourOutput& c, const int16_t* blocks, int mcus, uint8_t* const* rows,
                    int columns, int row_count) {
  const int per_mcu = 64 * (c.variant == OutputVariant::grey ? 1 : c.luma_blocks + 2);
  const size_t step = static_cast<size_t>(c.mcu_width) * c.pixel_bytes;
  uint8_t* here[16];
  for (int m = 0; m < mcus && m * c.mcu_width < columns; ++m) {
    // The last MCU may be cut: 40 columns of 16-pixel MCUs give 16, 16 and 8. The array above
    // limits row_count to 16.
    const int n = columns - m * c.mcu_width < c.mcu_width ? columns - m * c.mcu_width : c.mcu_width;
    for (int k = 0; k < row_count; ++k) here[k] = rows[k] + m * step;
    convert_mcu_out(c, blocks + m * per_mcu, here, n, row_count);
  }
}

}  // namespace

DecodeKernels select_decode_kernels(SimdLevel level) {
  const SimdLevel cpu = cpu_simd_level();
  // Lowers a request the processor can't run; this relies on SimdLevel's values rising with
  // capability.
  if (cpu < level) level = cpu;
#if defined(SQZ4_X86_KERNELS)
  switch (level) {
    case SimdLevel::avx2: {
      DecodeKernels k = decode_kernels_avx2();
      // Asked separately, since the AVX2 level alone doesn't promise these instructions.
      k.bit_manipulation = cpu_has_bit_manipulation();
      return k;
    }
    case SimdLevel::ssse3:
      return decode_kernels_ssse3();
    case SimdLevel::sse2:
      return decode_kernels_sse2();
    case SimdLevel::scalar:
      break;
  }
#endif
  // Also reached when the x86 kernels aren't built in, whatever level was asked for, so the table
  // reports scalar; bit_manipulation keeps its default, false.
  return DecodeKernels{SimdLevel::scalar, dequantise_transform_scalar,
                       dequantise_transform_natural_scalar, transform_scalar, convert_scalar};
}

DecodeKernels select_decode_kernels() {
  return select_decode_kernels(requested_simd_level());
}
