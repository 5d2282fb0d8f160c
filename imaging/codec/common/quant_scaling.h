// Quantisation table scaling, shared by both engines: the encoder scales the base tables by the
// quality value Q before it builds its tables and writes them into JFIF and JTIF headers, and
// the decoder rebuilds the same scaled tables from the Q that a ZUNT header stores.
// State: none.
#pragma once

#include <cstdint>

#include "imaging/base/status.h"

// base (natural order) scaled by q / 50, clamped to 2..255, in zig-zag order; -36 for q of 0 or
// above 255.
Status scale_table(const uint8_t* base, int16_t q, uint8_t* scaled);
