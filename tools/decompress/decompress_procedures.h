// The decompression procedures: each builds the decode settings of one file, checks the file's
// kind, calls the decompression driver, and writes 8-bit outputs from the image record the driver
// filled (reduced to 256 colours when the file carries no palette); 24-bit BMP and TIFF targets
// are streamed by the format's writer, which the procedure hands the driver as its row sink. No
// state beyond one call.
// State: none.
#pragma once

#include <optional>
#include <string>

#include "imaging/base/status.h"
#include "imaging/codec/common/engine_options.h"
#include "imaging/formats/file_info.h"
#include "imaging/pipeline/decompress_driver.h"
#include "imaging/store/memory_providers.h"
#include "tools/decompress/decompress_options.h"

// The default settings, with the container kind the probe finds in the source: ok for ZUNT,
// JFIF and JTIF, bad_file for anything else.
Status prepare_decompression(SourceFile& source, DecodeSettings& settings);

// Each procedure notes in damage the first damage of the file's data that the decoding padded,
// skipped or bounded; its engine runs with the options given (none: as the environment sets
// them).

// TGA output at 8, 16, 24 or 32 bits (code tga8 to tga32).
Status decompress_to_tga(SourceFile& source, const std::string& target, OutputCode code,
                         MemoryServices& services, DamageNote& damage,
                         const std::optional<EngineOptions>& engine = std::nullopt);
// 8-bit PCX output (code pcx).
Status decompress_to_pcx(SourceFile& source, const std::string& target, MemoryServices& services,
                         DamageNote& damage,
                         const std::optional<EngineOptions>& engine = std::nullopt);
// 8-bit GIF output (code gif).
Status decompress_to_gif(SourceFile& source, const std::string& target, MemoryServices& services,
                         DamageNote& damage,
                         const std::optional<EngineOptions>& engine = std::nullopt);
// Windows BMP at 8 or 24 bits (codes bmp8, bmp24) and OS/2 BMP at 8 or 24 bits (pm8, pm24).
Status decompress_to_bmp(SourceFile& source, const std::string& target, OutputCode code,
                         MemoryServices& services, DamageNote& damage,
                         const std::optional<EngineOptions>& engine = std::nullopt);
// TIFF at 8 or 24 bits (codes tif8, tif24).
Status decompress_to_tiff(SourceFile& source, const std::string& target, OutputCode code,
                          MemoryServices& services, DamageNote& damage,
                          const std::optional<EngineOptions>& engine = std::nullopt);
