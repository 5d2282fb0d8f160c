/*
 * Expands PackBits data as a small state machine whose position within a packet lives in the
 * object. Each pass finishes an open packet before reading a new header, so input and output may
 * break off anywhere.
 */
#include "imaging/formats/packbits.h"

#include <algorithm>
#include <cstring>

size_t PackBitsDecoder::decode(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                               size_t out_size) {
  size_t i = 0, o = 0;
  while (o < out_size) {
    if (run_header_) {
      if (i == in_size) break;
      run_value_ = in[i++];
      run_header_ = false;
    }
    if (run_left_ > 0) {
      const size_t k = std::min(run_left_, out_size - o);
      std::memset(out + o, run_value_, k);
      o += k;
      run_left_ -= k;
      continue;
    }
    if (literal_left_ > 0) {
      const size_t k = std::min({literal_left_, in_size - i, out_size - o});
      // Output room is left here, so zero means that the input has run out.
      if (k == 0) break;
      std::memcpy(out + o, in + i, k);
      o += k;
      i += k;
      literal_left_ -= k;
      continue;
    }
    if (i == in_size) break;
    const unsigned n = in[i++];
    if (n < 128) {
      literal_left_ = size_t{n} + 1;
    } else if (n > 128) {
      run_left_ = 257 - n;
      run_header_ = true;  // the run starts once its byte is read
    }
  }
  consumed = i;
  return o;
}

size_t unpack_bits(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                   size_t out_size) {
  PackBitsDecoder decoder;
  const size_t produced = decoder.decode(in, in_size, consumed, out, out_size);
  // Moves past literals that found no room: header 9 with 4 bytes of room uses 5 input bytes, then
  // skips 6 more.
  consumed += std::min(decoder.literal_left(), in_size - consumed);
  return produced;
}
