// The encoder kernels for AVX2 (this file alone is compiled for it).
#include "imaging/codec/encode/encode_kernels_x86.h"

namespace {

void convert(const McuConverter& c, const uint8_t* const* rows, int mcus, int16_t* blocks) {
  convert_mcus<V256>(c, rows, mcus, blocks);
}

void fdct(int16_t* blocks, int mcus, const McuQuantTables& tables, uint64_t* nonzero) {
  fdct_mcus<V256>(blocks, mcus, tables, nonzero);
}

}  // namespace

EncodeKernels encode_kernels_avx2() {
  return EncodeKernels{SimdLevel::avx2, convert, fdct};
}
