// The decompression procedures: each resets the decode settings, checks the file's kind, sets
// the settings for its output and calls the decompression driver; 8-bit outputs are written
// from the image record the driver filled.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/status.h"
#include "imaging/store/memory_providers.h"

// Resets the decode settings and probes the source: 1 for ZUNT, JFIF and JTIF, else -9.
Status prepare_decompression(const std::string& source);

Status decompress_to_tga(const std::string& source, const std::string& target, int16_t code,
                         MemoryServices& services);
