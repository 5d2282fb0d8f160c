// TIFF file header and first image file directory, as the format detection and the TIFF reader
// read them. Values are read in the file's byte order ("II" little-endian, "MM" big-endian).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/platform/file.h"

struct TiffHeader {
  bool big_endian = false;
  uint32_t first_directory = 0;  // offset of the first directory
  uint16_t entry_count = 0;      // entries of the first directory
};

// The fields of one directory that the library uses, with their defaults.
struct TiffDirectory {
  uint16_t width = 640;                     // ImageWidth (256)
  uint16_t height = 350;                    // ImageLength (257)
  uint16_t bits_per_pixel = 8;              // samples per pixel x bits per sample
  uint16_t compression = 1;                 // Compression (259)
  std::vector<uint32_t> strip_offsets;      // StripOffsets (273), ended by a 0 entry
  std::vector<uint32_t> strip_byte_counts;  // StripByteCounts (279), ended by a 0 entry
  uint32_t strip_count = 0;
  uint16_t samples_per_pixel = 1;
  uint16_t rows_per_strip = 0xFFFF;  // RowsPerStrip (278)
  uint32_t colour_map_offset = 0;    // ColorMap (320)
  uint16_t colour_map_count = 0;     // values, 3 per colour
  uint16_t colour_map_entries = 0;   // count / 3
  uint16_t photometric = 0;          // PhotometricInterpretation (262)
  uint8_t orientation = 0;           // 0 bottom-up, 2 top-down (from Orientation, 274)
  uint16_t predictor = 1;            // Predictor (317)
};

// Reads the byte order mark, 42 and the first directory offset, moves there and reads the entry
// count; the file is left at the first entry. False when the header is not a TIFF header.
bool read_tiff_header(platform::File& file, TiffHeader& header);

// Reads the entries of the directory whose first entry the file is at. False when an entry, a
// strip table or a seek fails.
bool walk_directory(platform::File& file, const TiffHeader& header, TiffDirectory& directory);
