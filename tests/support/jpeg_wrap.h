// Wraps bare coded data (a ZUNT file's, a JTIF tile's) in JFIF headers, so that libjpeg's djpeg
// can decode what our files hold.
#pragma once

#include <cstdint>
#include <vector>

struct WrapTables {
  const uint8_t* quant[3];  // 64 values in zig-zag order, per component
  const uint8_t* dc[3];     // 16 counts and the symbols
  const uint8_t* ac[3];
};

std::vector<uint8_t> wrap_in_jfif(const std::vector<uint8_t>& coded, uint16_t width,
                                  uint16_t height, int components, int h0, int v0,
                                  const WrapTables& tables);
