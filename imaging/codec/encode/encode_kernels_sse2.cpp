// The encoder kernels for SSE2, the x86-64 baseline.
#include "imaging/codec/encode/encode_kernels_x86.h"

EncodeKernels encode_kernels_sse2() {
  return make_encode_kernels<V128>(SimdLevel::sse2);
}
