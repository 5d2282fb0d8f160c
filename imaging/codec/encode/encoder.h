// The encoder: validates the parameter block and prepares all tables at start, then encodes the
// bands of rows the driver feeds, MCU row by MCU row, into Huffman-coded data behind the
// container's headers.
#pragma once

#include <cstdint>

#include "imaging/codec/common/codec_params.h"

// Starts an encode: fills in the caller's band size, tile count and tile arrays. -31 when started.
Status encoder_start(CodecParams& params);
// rows holds one pointer per row of band (left, top, right, bottom, inclusive); on return band
// names the next band wanted, or left 1 and right 0 when the image is complete.
Status encoder_feed_band(const uint8_t* const* rows, Rect& band);
// Ends an encode after an error; -57 when none is in progress.
Status encoder_abort();
// Frees the tile arrays and derived tables.
void encoder_release();
