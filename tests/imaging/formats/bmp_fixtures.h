// The BMP tests' shared steps: a sample file's path, a file read into a record, and pixels
// compared with a peer's in units of each channel's bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/formats/bmp.h"
#include "tests/support/fixtures.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/record_pixels.h"
#include "tests/support/store_env.h"

inline std::string sample(const std::string& name) {
  return std::string(SAMPLES_DIR) + "/bmp/" + name;
}

inline Status read(const std::string& path, ImageRecord& r, DamageNote* damage = nullptr,
                   uint16_t preference = memory_preference::extended) {
  return read_bmp(path, r, kLoadLines, preference, 0, 0, services(), damage);
}

// Pixels that differ, channel by channel in units of the given channel widths.
inline size_t mismatches(const Picture& ours, const Picture& theirs, const int bits[3]) {
  if (ours.pixels.size() != theirs.pixels.size()) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < ours.pixels.size(); i += 3)
    for (int c = 0; c < 3; ++c)
      if (our_units(ours.pixels[i + c], bits[c]) != peer_units(theirs.pixels[i + c], bits[c])) {
        ++n;
        break;
      }
  return n;
}
inline constexpr int kEightBits[3] = {8, 8, 8};
