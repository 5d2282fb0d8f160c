// Pictures as Pillow decodes them, for comparison with ours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/netpbm.h"

struct PillowPicture {
  std::string mode;  // "P", "L", "LA", "RGB", "RGBA"; empty when Pillow failed
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;   // top row first
  std::vector<uint8_t> palette;  // 768 bytes for mode P
  int channels() const;
};

PillowPicture pillow_decode(const std::string& path);

// What Pillow decodes, as red, green, blue top row first (palette and grey pictures expanded).
Picture pillow_rgb(const std::string& path);

// Pillow scales a 5-bit channel c to c * 255 / 31; this gives c back.
uint8_t pillow_to_5bit(uint8_t v);
