// The decompression driver: the one operation of the decompression engine. It opens a ZUNT,
// JFIF or JTIF source, reads what the container says, starts the band decoder and hands the
// rows to a TGA stream that it writes itself, to an image record, or to row callbacks; it undoes
// ZUNT's half-height coding by interpolating the missing rows.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/status.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

// Per-file decode settings, reset by the front end, and the engine's results.
struct DecodeSettings {
  int output_pixel_bytes = 3;  // 2, 3 or 4 (1 for grey)
  bool store_in_record = false;
  int target_kind = 0;  // 0, 1 GIF, 2 PCX, 3 TIFF, 5 BMP
  int tiff_depth = 0;
  int bmp_depth = 0;
  int16_t container_kind = 0;  // the file kind probe's answer: 1 ZUNT, 2 JFIF, 3 JTIF
  // Results.
  bool palette_in_use = false;
  bool top_down = false;
};
extern DecodeSettings decode_settings;

void reset_decode_settings();

// Row callbacks of the streaming writers (24-bit BMP and TIFF).
using OpenTarget = int (*)(const std::string& path, uint16_t width, uint16_t height, int bits,
                           const uint8_t* palette, int row_direction);
using WriteRows = int (*)(int handle, const uint8_t* rows, uint32_t count, int bits);
using CloseTarget = int (*)(int handle);

Status decompress_file(const std::string& source, const std::string& target, ImageRecord& record,
                       MemoryServices& services, OpenTarget open_target = nullptr,
                       WriteRows write_rows = nullptr, CloseTarget close_target = nullptr);
