/*
 * Turns a quality setting into a quantiser quality with subsampling flags, and a scaled
 * quantisation table into the fixed-point multipliers and thresholds that fdct_quantise applies.
 */
#include "imaging/codec/encode/quality.h"

#include <cmath>

#include "imaging/codec/common/standard_tables.h"

namespace {

struct Preset {
  int16_t q;
  bool no_subsampling, subsample_2x2, half_height;
};
constexpr Preset kPresets[9] = {
    {5, true, false, false},   {5, false, false, false}, {15, false, false, false},
    {30, false, false, false}, {51, false, true, false}, {110, false, true, false},
    {55, false, false, true},  {93, false, false, true}, {93, false, false, true},
};

constexpr int kS[8] = {0, 2, 1, 2, 0, 2, 1, 2};

}  // namespace

// Settings from 0 up only ever switch flags on, so m must arrive with its flags at their defaults.
Status map_quality(int16_t setting, bool zunt_output, QualityMapping& m) {
  if (setting < -9 || setting > 255) return st::bad_quality;
  if (setting < 0) {
    if (!zunt_output) return st::bad_quality;
    const Preset& p = kPresets[-setting - 1];
    m.quality = p.q;
    m.no_subsampling = p.no_subsampling;
    m.subsample_2x2 = p.subsample_2x2;
    m.half_height = p.half_height;
    return st::ok;
  }
  if (!zunt_output) {
    m.quality = setting;
    return st::ok;
  }
  // 150 gives quality 75 at half height, 60 gives 66 with 2x2 subsampling, and 7 gives 13 with no
  // subsampling.
  if (setting > 100) {
    m.quality = static_cast<int16_t>(setting / 2);
    m.half_height = true;
  } else {
    m.quality = static_cast<int16_t>(setting + 6);
    if (m.quality < 14) m.no_subsampling = true;
    if (m.quality >= 55 && m.quality <= 100) m.subsample_2x2 = true;
  }
  return st::ok;
}

void build_encoder_table(const uint8_t* scaled, EncoderTable& t) {
  uint8_t q[64];
  // fdct_quantise multiplies before it reorders to zig-zag, so the tables are kept in row order.
  for (int i = 0; i < 64; ++i) q[kZigzag[i]] = scaled[i];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      int k = 8 * r + c;
      double m = 0.5 + 32768.0 * (std::ldexp(1.0, kS[r] + kS[c] - 4) / q[k]) * kDctFactor[r] *
                           kDctFactor[c];
      if (m > 32767.0) m = 32767.0;
      int M = static_cast<int>(m);
      t.multiplier[k] = static_cast<int16_t>(M);
      // Multiplier 128 gives threshold 128, where 128 * 128 + 16384 reaches 32768 and the result
      // becomes 1. A multiplier of 0 skips the division.
      t.threshold[k] = static_cast<int16_t>(M >= 1 ? 16384 / M : 0);
    }
}
