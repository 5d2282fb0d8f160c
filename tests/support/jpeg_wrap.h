// Wraps bare coded data (a ZUNT file's, a JTIF tile's) in JFIF headers, so that libjpeg's djpeg
// can decode what our files hold, rows in the order they are coded.
#pragma once

#include <cstddef>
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

// The coded data of a ZUNT file, unscrambled and wrapped in JFIF headers with the standard
// tables and the sampling its flags give; empty for a quality that gives no tables.
std::vector<uint8_t> zunt_as_jfif(const std::vector<uint8_t>& zunt);
// A JTIF file's (first) tile, wrapped in JFIF headers from its JPEG tags.
std::vector<uint8_t> jtif_as_jfif(const std::vector<uint8_t>& jtif);

// The offset of the first segment with this marker ahead of a JFIF file's coded data, or 0.
size_t find_segment(const std::vector<uint8_t>& file, uint8_t marker);
