// Rows as the decompression driver hands them to a streaming writer, for the writers' tests.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/base/status.h"
#include "imaging/formats/row_io.h"
#include "tests/support/netpbm.h"

// Rows of a small picture: row k (top row first) of w pixels, pixel_bytes each.
std::vector<uint8_t> picture_rows(uint16_t w, uint32_t h, int pixel_bytes);

// Starts the sink with facts, hands it the rows (top row first in top_first_rows) in the order
// facts.top_down names, in pieces of the given number of rows, and finishes it.
Status stream(RowSink& sink, const PictureFacts& facts, const std::vector<uint8_t>& top_first_rows,
              uint32_t piece);

// The picture those rows show, as red, green, blue (grey bytes, 5-5-5 words, or blue, green, red
// first).
Picture rows_as_rgb(const std::vector<uint8_t>& rows, uint16_t w, uint32_t h, int pixel_bytes);
