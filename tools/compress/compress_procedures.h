// The per-format compression procedures: each prepares the driver's settings, confirms the
// file's kind, loads the source where the driver does not read it itself, builds the palette to
// be stored, and calls the compression driver.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/status.h"
#include "imaging/store/memory_providers.h"

// Resets the driver's settings and maps the quality: 1, -9 for an output format outside 0..6,
// -21 from the quality mapping.
Status prepare_compression(int16_t output_format, int16_t quality, int16_t save_palette);

Status compress_tga(const std::string& source, const std::string& target, int16_t output_format,
                    int16_t quality, int16_t save_palette, MemoryServices& services);

// A 256-colour palette for a TGA source of more than 8 bits.
Status make_truecolour_palette(const std::string& source, uint8_t* palette,
                               MemoryServices& services);
