// The decompressor's output option: its table and its prefix-matched parser. No state.
// State: none.
#pragma once

#include <cstdint>
#include <string_view>

#include "imaging/base/status.h"

// The output formats, by the numbers the program has always given them.
enum class OutputCode : int16_t {
  tga8 = 0,
  tga16 = 1,
  tga24 = 2,  // the default
  tga32 = 3,
  bmp8 = 5,
  tif8 = 7,
  tif24 = 8,
  pcx = 9,
  gif = 10,
  bmp24 = 24,
  pm8 = 108,
  pm24 = 124,
};

// ok when the text begins with the characters of an entry of the table (output_code is set),
// invalid_option when it matches none.
Status parse_decompress_option(std::string_view text, OutputCode& output_code);
