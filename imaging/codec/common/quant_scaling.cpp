/*
 * Scales a quantisation table by a quality value, reordering it on the way.
 */
#include "imaging/codec/common/quant_scaling.h"

#include "imaging/codec/common/standard_tables.h"

Status scale_table(const uint8_t* base, int16_t q, uint8_t* scaled) {
  if (q <= 0 || q > 255) return st::bad_quality_value;
  for (int i = 0; i < 64; ++i) {
    // With q = 25, a base entry of 16 gives 25 * 16 / 50 = 8; fractions are dropped.
    unsigned v = static_cast<unsigned>(q) * base[kZigzag[i]] / 50u;
    scaled[i] = static_cast<uint8_t>(v > 255 ? 255 : v < 2 ? 2 : v);
  }
  return st::ok;
}
