/*
 * Holds the scalar batch kernels and the choice between them and the vector ones. The scalar
 * kernels loop over a run of MCUs and call the single-MCU and single-block routines.
 */
#include "imaging/codec/encode/encode_kernels.h"

#include <cstddef>

#include "imaging/codec/encode/fdct.h"

namespace {

void convert_scalar(const McuConverter& c, const uint8_t* const* rows, int mcus, int16_t* blocks) {
  const size_t step = static_cast<size_t>(c.mcu_width) * c.bytes_per_pixel;
  const int per_mcu = 64 * (c.luma_blocks + c.chroma_blocks);
  // Room for 16 rows, the height of a 2 x 2 MCU; mcu_height must not exceed it.
  const uint8_t* here[16];
  for (int m = 0; m < mcus; ++m) {
    for (int k = 0; k < c.mcu_height; ++k) here[k] = rows[k] + m * step;
    convert_mcu(c, here, blocks + m * per_mcu);
  }
}

void fdct_scalar(int16_t* blocks, int mcus, const McuQuantTables& tables, uint64_t* nonzero) {
  const int count = mcus * tables.blocks;
  for (int b = 0; b < count; ++b) {
    int16_t* block = blocks + 64 * b;
    // Blocks follow MCU by MCU, so the remainder selects the table: with 6 blocks per MCU, block
    // 10 uses table 4. The mask below reads the coefficients this call leaves in place.
    fdct_quantise(block, *tables.table[b % tables.blocks]);
    if (!nonzero) continue;
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= uint64_t{block[i] != 0} << i;
    nonzero[b] = mask;
  }
}

}  // namespace

EncodeKernels select_encode_kernels(SimdLevel level) {
  const SimdLevel cpu = cpu_simd_level();
  // A request can lower the level but not raise it above the processor's.
  if (cpu < level) level = cpu;
#if defined(SQZ4_X86_KERNELS)
  switch (level) {
    case SimdLevel::avx2: {
      EncodeKernels k = encode_kernels_avx2();
      // Tested separately, since the AVX2 level alone does not imply these instructions.
      k.bit_manipulation = cpu_has_bit_manipulation();
      return k;
    }
    case SimdLevel::ssse3:
      return encode_kernels_ssse3();
    case SimdLevel::sse2:
      return encode_kernels_sse2();
    case SimdLevel::scalar:
      break;
  }
#endif
  return EncodeKernels{SimdLevel::scalar, convert_scalar, fdct_scalar};
}

EncodeKernels select_encode_kernels() {
  return select_encode_kernels(requested_simd_level());
}
