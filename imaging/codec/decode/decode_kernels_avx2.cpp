// The decoder kernels for AVX2 (this file alone is compiled for it).
#include "imaging/codec/decode/decode_kernels_x86.h"

namespace {

void dequantise_transform(int16_t* blocks, int mcus, const McuDequantTables& t) {
  idct_batch<V256, Coefficients::zigzag>(blocks, mcus * t.blocks, t.table, t.blocks);
}

void dequantise_transform_natural(int16_t* blocks, int mcus, const McuDequantTables& t) {
  idct_batch<V256, Coefficients::natural>(blocks, mcus * t.blocks, t.table, t.blocks);
}

void transform(int16_t* blocks, int count) {
  idct_batch<V256, Coefficients::dequantised>(blocks, count, nullptr, 1);
}

void convert(const ColourOutput& c, const int16_t* blocks, int mcus, uint8_t* const* rows,
             int columns, int row_count) {
  convert_mcus<V256>(c, blocks, mcus, rows, columns, row_count);
}

}  // namespace

DecodeKernels decode_kernels_avx2() {
  return DecodeKernels{SimdLevel::avx2, dequantise_transform, dequantise_transform_natural,
                       transform, convert};
}
