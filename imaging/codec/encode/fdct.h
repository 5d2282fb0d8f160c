// The forward DCT with quantisation: a 16-bit fixed-point butterfly on rows and then columns,
// quantised with the encoder table and left in zig-zag order. In: one block of samples. Out:
// its quantised coefficients, in place. State: none.
#pragma once

#include <cstdint>

#include "imaging/codec/encode/quality.h"

// block: 64 samples row-major with 7 fractional bits; on return the 64 quantised coefficients in
// zig-zag order.
void fdct_quantise(int16_t* block, const EncoderTable& table);

// The transform alone: the 64 pass results in natural order, 16 F(u, v) / (2^(s[u] + s[v])
// a[u] a[v]) for the DCT F of the samples (the DC result is 32 F(0, 0)).
void forward_dct(const int16_t* block, int16_t* result);
