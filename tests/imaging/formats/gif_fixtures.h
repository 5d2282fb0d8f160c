// The GIF tests' shared step: a loaded record's indices, top row first.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/store/image_store.h"

// All of a loaded record's indices, top row first.
inline std::vector<uint8_t> picture_of(ImageRecord& r) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> line(r.bytes_per_line + 1);
  for (int32_t k = 0; k < r.height; ++k) {
    const int32_t y = (r.orientation & 2) ? k : r.height - 1 - k;
    EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    out.insert(out.end(), line.begin(), line.begin() + r.width);
  }
  return out;
}
