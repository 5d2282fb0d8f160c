/*
 * Folds quantisers and transform factors into one float per coefficient, so that dequantising a
 * block is a multiplication, a rounding and a clamp.
 */
#include "imaging/codec/decode/wide_dequant.h"

#include <algorithm>
#include <cmath>

#include "imaging/codec/common/standard_tables.h"

void build_wide_dequant(const uint16_t* zigzag_table, WideDequant& out) {
  for (int i = 0; i < 64; ++i) {
    const int k = kZigzag[i];
    out.scale[k] =
        static_cast<float>(8.0 * zigzag_table[i] * kDctFactor[k / 8] * kDctFactor[k % 8]);
  }
}

void dequantise_wide(const int16_t* in, int16_t* out, int count,
                     const WideDequant* const* per_block, int period) {
  for (int b = 0; b < count; ++b) {
    const float* scale = per_block[b % period]->scale;
    const int16_t* from = in + 64 * b;
    int16_t* to = out + 64 * b;
    for (int k = 0; k < 64; ++k) {
      const float v = std::nearbyint(static_cast<float>(from[k]) * scale[k]);
      // The clamp must precede the cast, because converting a float outside the int16_t range is
      // undefined; 40000 becomes 32767.
      to[k] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
  }
}
