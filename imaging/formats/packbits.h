// PackBits run-length data (TIFF 6.0, compression 32773): a header byte n below 128 is followed
// by n + 1 literal bytes; a header byte n from 129 to 255 repeats the next byte 257 - n times;
// 128 is skipped. Runs may continue from one row into the next.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes in[0, in_size) into out[0, out_size) until out is full or the input is used up;
// returns the bytes produced, consumed gets the input bytes used. A packet cut off by the end of
// the input gives what it holds; one that runs past the end of out is cut there.
size_t unpack_bits(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                   size_t out_size);
