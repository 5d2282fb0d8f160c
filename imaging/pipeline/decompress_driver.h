// The decompression driver: the one operation of the decompression pipeline, from a compressed
// container through the band decoder to a row sink.
//
//   source file -> container start (ZUNT header and palette, JFIF stream start; codec/container)
//   -> Decoder (bands of rows) -> [half-height doubling] -> row sink:
//     - the TGA stream (16-, 24- and 32-bit TGA; formats/tga), which writes the target itself,
//       under a scratch name put in place only when the whole picture is written;
//     - an image record (formats/record_sinks): 8-bit palette indices when the picture has a
//       palette or is grey, else 16-bit colour codes, which the procedure reduces to 256
//       colours; the procedure writes the 8-bit file from it;
//     - the procedure's streaming writer (24-bit BMP and TIFF): a row sink of its own, made for the
//       target path. Its start() does what the callback trio's open_target did (the picture's
//       width and output height, 24 bits, the row order in facts.top_down), write_rows() the
//       write_rows (whose failure fails the call), and finish(), or its destruction after a
//       failure, the close_target.
//
// Every writer puts its target in place only on success: a call that fails leaves an existing
// target as it was and no file behind.
//
// In: the source and target paths and the per-file decode settings. Out: the target (TGA stream,
// streaming writer) or the record, the results the procedures read, and in the settings' damage
// note the first damage the decoder met (coded data that ends early, say). State: none beyond one
// call; every call builds its own decoder, buffers and sink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/codec/common/engine_options.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/row_io.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

// The pixels the decoder writes: 1 grey byte (grey sources only), a 5-5-5 word (blue in the low
// bits, top bit clear), blue, green, red, or blue, green, red and a fourth byte.
enum class OutputPixels : int16_t { grey = 1, rgb555 = 2, bgr = 3, bgrx = 4 };

constexpr int pixel_bytes(OutputPixels p) {
  return static_cast<int>(p);
}

// The settings of one file: the procedure builds them (defaults here) before the call.
struct DecodeSettings {
  OutputPixels pixels = OutputPixels::bgr;
  bool store_in_record = false;  // the image record or a streaming writer; else the TGA stream
  // A 24-bit BMP or TIFF target: the rows go to the streaming writer and the target takes the
  // pixels, whatever palette the file carries.
  bool true_colour_writer = false;
  FileKind container = FileKind::unknown;  // the file kind probe's answer: ZUNT, JFIF or JTIF
  DamageNote* damage = nullptr;            // told where damaged data was padded, skipped or bound
  platform::File* source_file = nullptr;   // the source, open already; else the driver opens it
  std::optional<EngineOptions> engine;     // the decoder's options; none: as the environment sets
};

// What the procedures read after the call.
struct DecodeResults {
  bool palette_in_use = false;  // the record holds palette indices and the palette
  bool top_down = false;        // the rows were decoded top row first
};

// ok when the target or the record was written, else the first failure. stream_sink is the
// streaming writer of a 24-bit BMP or TIFF target (no_callback when such a target has none).
Status decompress_file(const std::string& source, const std::string& target,
                       const DecodeSettings& settings, DecodeResults& results, ImageRecord& record,
                       MemoryServices& services, RowSink* stream_sink = nullptr);
