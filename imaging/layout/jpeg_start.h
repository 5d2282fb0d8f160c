// The start of a JPEG stream inside a file's first bytes: the bytes FF D8 FF (SOI and the first
// byte of the next marker). Format detection and the JFIF container reader look for it the same
// way. No state.
// State: none.
#pragma once

#include <cstddef>
#include <cstdint>

// A stream may start this far into a file at the latest.
inline constexpr size_t kLastJpegStart = 998;

// The first position from 0 to kLastJpegStart at which FF D8 FF starts within the n bytes, or -1.
inline int find_jpeg_start(const uint8_t* bytes, size_t n) {
  for (size_t p = 0; p + 2 < n && p <= kLastJpegStart; ++p)
    if (bytes[p] == 0xFF && bytes[p + 1] == 0xD8 && bytes[p + 2] == 0xFF)
      return static_cast<int>(p);
  return -1;
}
