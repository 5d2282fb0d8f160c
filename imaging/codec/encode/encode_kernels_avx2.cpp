// The encoder kernels for AVX2 (this file alone is compiled for it).
#include "imaging/codec/encode/encode_kernels_x86.h"

EncodeKernels encode_kernels_avx2() {
  return make_encode_kernels<V256>(SimdLevel::avx2);
}
