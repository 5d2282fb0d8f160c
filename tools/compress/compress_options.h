// The compressor's settings and its option parser.
// State: none.
#pragma once

#include <cstdint>
#include <string_view>

#include "imaging/base/status.h"
#include "imaging/pipeline/compress_driver.h"

struct CompressSettings {
  OutputFormat output_format = OutputFormat::zunt;
  int16_t quality = -1;      // 1..255, or a preset -1..-9
  int16_t save_palette = 0;  // 1: store the VGA palette in a ZUNT file
};

// Applies one option (upper-cased, without its "/"): 1 when accepted, -2 when invalid.
Status parse_compress_option(std::string_view text, CompressSettings& settings);
