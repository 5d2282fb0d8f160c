// What the fuzz targets of the compression procedures share: any bytes that read file
// information takes for the procedure's format, compressed as the front end hands such a file
// over (pictures of more than half a megapixel only to the checks made before loading), to one
// of three targets chosen by the input's length: a ZUNT file with a palette at half
// height, a JTIF file at 2 x 2 sampling, or a JFIF file, whose rows come top row first, on one
// thread or three (also by the length). One compression per input of at most half a megapixel
// stays within the second an input may take under the sanitizers, on a busy machine too. The
// targets go to /dev/null, which is written as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "imaging/base/damage_note.h"
#include "imaging/formats/file_info.h"
#include "imaging/store/memory_providers.h"
#include "tools/compress/compress_procedures.h"

inline int fuzz_compression(const uint8_t* data, size_t size, uint8_t format,
                            CompressionProcedure* procedure) {
  static MemoryServices services = MemoryServices::from_environment();
  FuzzFile file(data, size);
  SourceFile source;
  if (source.open(file.path()) != st::ok || source.info.format != format) return 0;
  const FileInfo& info = source.info;
  // Any status will do, and any note: what is tested is that every file ends in one.
  struct Run {
    OutputFormat format;
    int16_t quality, save_palette;
  } runs[] = {{OutputFormat::zunt, -9, 1},
              {OutputFormat::zunt_jtif_411, 5, 0},
              {OutputFormat::jfif, 30, 0}};
  const Run& r = runs[size % 3];
  // Small pictures keep every run short. Larger claims go through the checks made before a
  // source is loaded (rows the encoder cannot take, more pixels than the data could describe),
  // which must answer without loading anything; what passes them would only take longer.
  if (uint32_t{info.width} * info.height > (1u << 19)) {
    CompressionSettings settings;
    if (prepare_compression(r.format, r.quality, r.save_palette, settings) == st::ok)
      static_cast<void>(check_before_loading(file.path(), format, settings, services));
    return 0;
  }
  // The engine reads its threads from the environment for each compression.
  ::setenv("SQZ4_THREADS", (size / 3) % 2 ? "1" : "3", 1);
  DamageNote damage;
  static_cast<void>(procedure(source, "/dev/null", r.format, r.quality, r.save_palette, services,
                              damage, std::nullopt));
  return 0;
}
