// The per-format compression procedures: each makes the settings of its file, confirms the
// file's kind, loads the source where the driver does not read it itself, builds the palette to
// be stored, and hands the compression driver a row source of the picture.
// State: none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/codec/common/engine_options.h"
#include "imaging/formats/file_info.h"
#include "imaging/pipeline/compress_driver.h"
#include "imaging/store/memory_providers.h"

// The settings of one file, from their defaults: 1, -9 for an output format outside 0..6, -21
// from the quality mapping.
Status prepare_compression(OutputFormat output_format, int16_t quality, int16_t save_palette,
                           CompressionSettings& settings);

// The checks a procedure makes of a source before it loads it: the reader's description of the
// picture (format a format_id), and whether the driver could take a picture of that size and
// depth with these settings (check_compressible). ok when the loading may go on, also when the
// description failed or the picture has fewer than 8 bits (the loading's status counts then).
// With open, the reader describes the file already open instead of opening source.
Status check_before_loading(const std::string& source, uint8_t format,
                            const CompressionSettings& settings, MemoryServices& services,
                            const platform::File* open = nullptr);

// Compress one file of their format each; damaged data that the readers get past goes into
// damage. ok when the target was written; -9 when the file is not of the procedure's kind; the
// reader's status (too_few_bits for a picture under 8 bits); the palette's or the driver's.
// TIFF sources are handed over top row first (and stamped so in ZUNT and JTIF files), grey
// TIFF sources without a palette even with /ZP; unless half height passes over a line, a TIFF
// source's strips are decoded from the file as the driver reads the rows. The engine runs with the
// options given (none: as the environment sets them).
using CompressionProcedure = Status(SourceFile& source, const std::string& target,
                                    OutputFormat output_format, int16_t quality,
                                    int16_t save_palette, MemoryServices& services,
                                    DamageNote& damage, const std::optional<EngineOptions>& engine);
CompressionProcedure compress_tga, compress_pcx, compress_bmp, compress_tiff, compress_gif;

// A 256-colour palette for a TGA source of more than 8 bits.
Status make_truecolour_palette(const SourceFile& source, uint8_t* palette, MemoryServices& services,
                               DamageNote& damage);
