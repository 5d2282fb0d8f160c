// The encoder kernels for SSSE3 (this file alone is compiled for it).
#include "imaging/codec/encode/encode_kernels_x86.h"

EncodeKernels encode_kernels_ssse3() {
  return make_encode_kernels<V128>(SimdLevel::ssse3);
}
