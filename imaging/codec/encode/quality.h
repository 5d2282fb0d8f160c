// Quality: the user's setting (a number or one of nine presets) mapped to the quantiser scale
// and the sampling and half-height modes; the encoder tables built from the scaled tables
// (the scaling itself is shared with the decoder: scale_table in codec/common/table_helpers.h).
// In: the setting and whether the output is a ZUNT file, or a scaled table. Out: the mapping, or
// the encoder table. State: none.
#pragma once

#include <cstdint>

#include "imaging/base/status.h"

struct QualityMapping {
  int16_t quality = 4;  // the quantiser scale written into ZUNT headers
  bool no_subsampling = false;
  bool subsample_2x2 = false;
  bool half_height = false;
};

// 1, or -21 for a setting outside -9..255 or a preset for output other than ZUNT.
Status map_quality(int16_t setting, bool zunt_output, QualityMapping& mapping);

// Per coefficient (natural order): the dead-zone threshold and the Q15 multiplier that quantise a
// forward DCT result, the DCT's own scale folded in. The threshold is 16384 / multiplier (0 for
// a multiplier of 0): a result below it in magnitude rounds to 0 with the multiplier alone, which
// the vector kernels rely on.
struct EncoderTable {
  int16_t threshold[64];
  int16_t multiplier[64];
};
void build_encoder_table(const uint8_t* scaled, EncoderTable& table);
