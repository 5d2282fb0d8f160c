// The decoder kernels for SSE2, the x86-64 baseline.
#include "imaging/codec/decode/decode_kernels_x86.h"

DecodeKernels decode_kernels_sse2() {
  return make_decode_kernels<V128>(SimdLevel::sse2);
}
