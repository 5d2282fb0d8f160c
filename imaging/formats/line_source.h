// The line source: the rows of the shared image record for the compression engine, as blue,
// green, red triplets (one byte for grey records), bottom row first.
#pragma once

#include <cstdint>

#include "imaging/store/image_record.h"

// The one record through which the compressor's source loaders hand the loaded source to the
// compression driver.
extern ImageRecord shared_image_record;

struct LineSource {
  int32_t current_line = 0;  // the next line of the shared record; below 0 when done
  int32_t step = 1;          // -1 for records whose line 0 is the top line
};
extern LineSource line_source;

// Sets the first line and the step from the shared record's orientation: the bottom line first.
void start_line_source();
// Delivers up to n rows into buffer, one after another; returns the rows delivered.
int32_t fetch_lines(uint8_t* buffer, int32_t n);
// Frees the shared record's store and resets the current line.
void end_source();
