// The compression driver: the single entry of the compression engine. It measures the memory,
// creates the target, writes the ZUNT header and palette (or lets the encoder write the JFIF or
// JTIF headers), and feeds the encoder bands of source rows: a TGA file of 16, 24 or 32 bits
// read straight from disk, raw or run-length encoded, or the shared image record through the
// line source.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/status.h"
#include "imaging/codec/encode/quality.h"

// The driver's per-file settings, reset by the front end before each file.
struct CompressionSettings {
  int16_t output_format = 0;  // 0..6
  bool zunt = true;
  bool plain_container = true;  // ZUNT or JFIF
  bool tiff_container = false;  // JTIF
  bool omit_palette = true;
  QualityMapping quality;
  int component_count = 3;
  bool top_down = false;    // rows handed over top row first
  int16_t source_kind = 0;  // -5 TGA read by the driver; -1..-4 the shared image record
  bool single_row_buffers = false;
};
extern CompressionSettings compression;

// Resets the settings to their defaults.
void reset_compression();

// Compresses one source into the target; 1 when the target was written completely.
Status compress_image(const std::string& source_path, const std::string& target_path,
                      const uint8_t* palette, uint16_t width, uint16_t height, uint8_t grey,
                      int keep_source);
