// The decompressor's output option.
#pragma once

#include <cstdint>
#include <string_view>

#include "imaging/store/status.h"

// 0 TGA8, 1 TGA16, 2 TGA24 (default), 3 TGA32, 5 BMP8, 7 TIF8, 8 TIF24, 9 PCX, 10 GIF,
// 24 BMP24, 108 PM8, 124 PM24.
inline int16_t output_code = 2;

// 1 when the text begins with the characters of an entry of the table (output_code is set),
// -2 when it matches none.
Status parse_decompress_option(std::string_view text);
