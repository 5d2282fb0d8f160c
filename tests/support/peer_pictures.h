// Pictures as the peers read them, beyond what pillow.h gives: ImageMagick's reading, Pillow's
// reading of any mode as red, green, blue, and Pillow's raw decoder on indices at known places.
#pragma once

#include <string>
#include <vector>

#include "tests/support/netpbm.h"

// Tests that use these say REQUIRE_PILLOW() or REQUIRE_IMAGEMAGICK() (tests/support/peers.h).

// What ImageMagick reads from a file (its first picture), as red, green, blue top row first;
// width 0 when it reads nothing. A warning does not count as failure when the picture was
// written. scratch names a file the picture passes through.
Picture magick_rgb(const std::string& path, const std::string& scratch);

// What Pillow reads from a file, converted to red, green, blue whatever its mode; width 0 when
// Pillow cannot read it.
Picture pillow_any_rgb(const std::string& path);

// Pillow's raw decoder on palette indices stored uncompressed, for depths that no peer reads as
// a file: facts are the pixel offset, width, height, bits, stride, 1 for bottom-up rows, the
// palette's offset, entries and bytes per entry (blue, green, red first).
Picture pillow_raw_indices(const std::string& path, const std::vector<int>& facts);

// Pillow's reading, else (Pillow cannot read it) ImageMagick's; which names the peer used.
Picture peer_rgb(const std::string& path, const std::string& scratch, std::string* which = nullptr);
