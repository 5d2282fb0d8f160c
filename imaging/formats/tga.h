// TGA files: the reader that loads a TGA file into an image record, its form for the compression
// program, the writer at 8, 16, 24 and 32 bits, and the 18-byte header.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/status.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

struct TgaHeader {
  uint8_t id_length = 0;
  uint8_t colour_map_type = 0;  // 0 none, 1 present
  uint8_t image_type = 0;       // 1, 2, 3; 9, 10, 11 run-length encoded
  uint16_t map_first = 0;
  uint16_t map_length = 0;
  uint8_t map_entry_bits = 0;
  uint16_t x_origin = 0;
  uint16_t y_origin = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t depth = 0;
  uint8_t descriptor = 0;  // bits 4-5: origin (bit 5 top, bit 4 right)
};

inline constexpr size_t kTgaHeaderSize = 18;
void parse_tga_header(const uint8_t* bytes, TgaHeader& header);
void put_tga_header(const TgaHeader& header, uint8_t* bytes);

// Mode bit: allocate the record's store and load the lines.
inline constexpr int kTgaLoadLines = 4;

// Loads a TGA file into a record; with x and y both 0 the record takes the file's origin.
Status read_tga(const std::string& path, ImageRecord& record, int mode, uint16_t preference,
                int16_t x, int16_t y, MemoryServices& services);
// Loads the source into the shared image record and starts the line source; 1 or 0.
Status open_tga_for_compression(const std::string& path, uint16_t& width, uint16_t& height,
                                uint16_t preference, int line_order, uint8_t& grey,
                                MemoryServices& services);
// Writes a record as a bottom-up TGA file of 8, 16, 24 or 32 bits.
Status write_tga(const std::string& path, ImageRecord& record, uint16_t depth,
                 MemoryServices& services);
