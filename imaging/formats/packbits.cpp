#include "imaging/formats/packbits.h"

#include <algorithm>
#include <cstring>

size_t unpack_bits(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                   size_t out_size) {
  size_t i = 0, o = 0;
  while (o < out_size && i < in_size) {
    const unsigned n = in[i++];
    if (n < 128) {
      const size_t k = std::min({size_t{n} + 1, in_size - i, out_size - o});
      std::memcpy(out + o, in + i, k);
      o += k;
      i += std::min(size_t{n} + 1, in_size - i);
    } else if (n > 128) {
      if (i == in_size) break;
      const size_t k = std::min(size_t{257 - n}, out_size - o);
      std::memset(out + o, in[i++], k);
      o += k;
    }
  }
  consumed = i;
  return o;
}
