// The decoder kernels for AVX2 (this file alone is compiled for it).
#include "imaging/codec/decode/decode_kernels_x86.h"

DecodeKernels decode_kernels_avx2() {
  return make_decode_kernels<V256>(SimdLevel::avx2);
}
