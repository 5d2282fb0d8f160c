// The compression driver: the single entry of the compression pipeline, from a row source
// through the encoder into the target's container (the ZUNT header written here from the
// source's facts, through codec/container/zunt.h).
//
// In: a row source (a TGA file read straight from disk, or a loaded image record), the target
// path, the palette a ZUNT file may store, and the settings of this one file. Out: the target
// file, a ZUNT file with its header and palette, or the JFIF or JTIF file the encoder writes.
// State: none between calls; within one call the memory plan, the target and its output buffer,
// the band buffers and the encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imaging/base/status.h"
#include "imaging/codec/common/engine_options.h"
#include "imaging/codec/encode/quality.h"
#include "imaging/formats/row_io.h"

// The compressor's output formats.
enum class OutputFormat : int16_t {
  zunt = 0,           // the ZUNT file
  jfif = 1,           // JFIF, chroma at full resolution
  jtif = 2,           // JTIF, chroma at full resolution
  zunt_jfif_411 = 3,  // JFIF, chroma at half resolution across and down
  zunt_jtif_411 = 4,  // JTIF, likewise
  zunt_jfif_422 = 5,  // JFIF, chroma at half resolution across
  zunt_jtif_422 = 6,  // JTIF, likewise
};
inline constexpr int kOutputFormats = 7;

// The settings of one file, made fresh for every file by the compression procedure.
struct CompressionSettings {
  OutputFormat output_format = OutputFormat::zunt;
  bool zunt = true;             // the output is a ZUNT file
  bool plain_container = true;  // ZUNT or JFIF
  bool tiff_container = false;  // JTIF
  bool omit_palette = true;     // a ZUNT file stores no palette
  QualityMapping quality;
  std::optional<EngineOptions> engine;  // the encoder's options; none: as the environment sets them
};

// Whether a source of these facts could be compressed with these settings: the checks that
// compress_image makes of a started source (row length, depth, the band plan), with their
// statuses, and nothing read or written. Procedures whose sources are loaded first run it before.
Status check_compressible(const SourceFacts& facts, const CompressionSettings& settings);

// Compresses the rows of source into the target; ok when the target was written completely.
// The target is written under a scratch name and takes its name only then: on any failure an
// existing target keeps its bytes and nothing is left behind.
Status compress_image(RowSource& source, const std::string& target_path, const uint8_t* palette,
                      const CompressionSettings& settings);
