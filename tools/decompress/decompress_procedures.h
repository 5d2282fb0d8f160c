// The decompression procedures: each builds the decode settings of one file, checks the file's
// kind, calls the decompression driver, and writes 8-bit outputs from the image record the driver
// filled. No state beyond one call.
#pragma once

#include <string>

#include "imaging/base/status.h"
#include "imaging/codec/decode/decompress_driver.h"
#include "imaging/store/memory_providers.h"
#include "tools/decompress/decompress_options.h"

// The default settings, with the container kind the probe finds in the source: ok for ZUNT,
// JFIF and JTIF, bad_file for anything else.
Status prepare_decompression(const std::string& source, DecodeSettings& settings);

// TGA output at 8, 16, 24 or 32 bits (code tga8 to tga32).
Status decompress_to_tga(const std::string& source, const std::string& target, OutputCode code,
                         MemoryServices& services);
