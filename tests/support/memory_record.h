// Image records filled in memory for the writers' tests.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/store/image_record.h"
#include "imaging/store/image_store.h"
#include "imaging/store/memory_providers.h"

// A record of w x h at bits per pixel in a conventional block: byte i of line y holds
// i * 13 + y * 29 + 5, and palette slot i the colour (3 i, 255 - i, 7 i). Empty storage when
// the block cannot be had.
inline ImageRecord memory_record(uint16_t w, uint16_t h, uint16_t bits, uint8_t orientation,
                                 uint8_t colour_order, MemoryServices& services) {
  ImageRecord r;
  r.format = 4;
  init_image_record(r, w, h, bits);
  r.orientation = orientation;
  r.colour_order = colour_order;
  for (int i = 0; i < 256; ++i) {
    r.palette[3 * i] = uint8_t(i * 3);
    r.palette[3 * i + 1] = uint8_t(255 - i);
    r.palette[3 * i + 2] = uint8_t(i * 7);
  }
  if (allocate_image_store(r, memory_preference::any, services) != st::ok) return r;
  std::vector<uint8_t> line(r.bytes_per_line + 1);
  for (int32_t y = 0; y < h; ++y) {
    for (uint32_t i = 0; i < r.bytes_per_line; ++i) line[i] = uint8_t(i * 13 + y * 29 + 5);
    if (write_image_line(r, line.data(), y, r.bytes_per_line) != st::ok) free_image_store(r);
  }
  return r;
}
