// The band decoder: start decoding (the container's headers: JPEG markers for JFIF, the TIFF
// directory for JTIF, nothing for ZUNT), then decode next band until the image is complete.
#pragma once

#include <cstdint>

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/decode/input_source.h"

// What the decoder reports beside the parameter block.
struct DecodeInfo {
  int components = 3;
  bool top_down = false;  // set by a JTIF directory's Orientation
};

// The parameter block's read side: the input source's callback and its context.
struct DecodeSource {
  SourceCallback callback = nullptr;
  void* context = nullptr;
};

// 0 when started (the block is completed: sizes, sampling, tables, band size); a negative status.
// components is the count the container declares (JFIF) or the caller's (ZUNT, JTIF).
Status start_decoding(CodecParams& params, const DecodeSource& source, int pixel_bytes,
                      DecodeInfo& info);
// Decodes the MCU rows of the next band into rows (one pointer per band row, full width at the
// output pixel size) and reports the band; an empty band (right < left) when the image is done.
Status decode_next_band(uint8_t* const* rows, Rect& band);
// Releases the derived tables and the tile arrays.
void finish_decoding();
// Returns the decoder to idle; -57 when it was not started.
Status abandon_decoding();
