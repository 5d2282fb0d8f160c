// The decoder kernels for SSSE3 (this file alone is compiled for it).
#include "imaging/codec/decode/decode_kernels_x86.h"

DecodeKernels decode_kernels_ssse3() {
  return make_decode_kernels<V128>(SimdLevel::ssse3);
}
