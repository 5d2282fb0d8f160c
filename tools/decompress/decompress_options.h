// The decompressor's output option.
#pragma once

#include <cstdint>
#include <string_view>

#include "imaging/base/status.h"

// Output codes: 0 TGA8, 1 TGA16, 2 TGA24 (default), 3 TGA32, 5 BMP8, 7 TIF8, 8 TIF24, 9 PCX,
// 10 GIF, 24 BMP24, 108 PM8, 124 PM24.

// ok when the text begins with the characters of an entry of the table (output_code is set),
// invalid_option when it matches none.
Status parse_decompress_option(std::string_view text, int16_t& output_code);
