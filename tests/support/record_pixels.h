// A record's picture as the peers present pictures: red, green, blue, top row first, left to
// right, whatever the record's depth, orientation and colour order.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/store/image_record.h"
#include "tests/support/netpbm.h"

// 1, 2, 4 and 8 bits through the palette; 16 bits as 5-5-5 words, each channel c as c << 3 | 7
// (0 stays 0); 24 and 32 bits by the colour order flag. Width 0 when a line cannot be read.
Picture record_rgb(ImageRecord& record);

// The first bytes of every line of a record as stored, line 0 first; empty when a line cannot
// be read.
std::vector<uint8_t> stored_lines(ImageRecord& record, uint32_t bytes);

// True when every line of a record can be read.
bool every_line_reads(ImageRecord& record);

// A peer's 8-bit channel value in units of a channel of `bits` bits (the peers scale c to about
// c x 255 / (2^bits - 1)), rounded.
inline int peer_units(int v, int bits) {
  const int top = (1 << bits) - 1;
  return (v * top + 127) / 255;
}
// Ours in the same units: our 5- and 6-bit channels keep their value in the top bits.
inline int our_units(int v, int bits) {
  return v >> (8 - bits);
}
