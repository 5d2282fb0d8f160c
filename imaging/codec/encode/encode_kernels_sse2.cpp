// The encoder kernels for SSE2, the x86-64 baseline.
#include "imaging/codec/encode/encode_kernels_x86.h"

namespace {

void convert(const McuConverter& c, const uint8_t* const* rows, int mcus, int16_t* blocks) {
  convert_mcus<V128>(c, rows, mcus, blocks);
}

void fdct(int16_t* blocks, int mcus, const McuQuantTables& tables, uint64_t* nonzero) {
  fdct_mcus<V128>(blocks, mcus, tables, nonzero);
}

}  // namespace

EncodeKernels encode_kernels_sse2() {
  return EncodeKernels{SimdLevel::sse2, convert, fdct};
}
