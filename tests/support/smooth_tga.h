// Smooth pictures written as TGA files, the sources of round trips through both programs.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/netpbm.h"

// A smooth 24-bit TGA (type 2), or with grey an 8-bit grey one (type 3), top-down or bottom-up;
// returns the picture it shows, red, green, blue top row first.
Picture smooth_tga(const std::string& path, uint16_t w, uint16_t h, bool top_down,
                   bool grey = false);

// Writes the smooth TGA files of write_tga_fixtures.py into dir (Pillow's); false when it fails.
bool write_smooth_fixtures(const std::string& dir);
