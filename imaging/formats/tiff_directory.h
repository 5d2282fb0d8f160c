// TIFF file header and first image file directory, as the format detection and the TIFF reader
// read them. Values are read in the file's byte order ("II" little-endian, "MM" big-endian), each
// by its field type and count: inline in the entry when they fit into its 4 bytes, else at the
// offset the entry gives, which must lie inside the file with all of its values.
//
// The walk keeps the directory's scalars, the few short arrays it looks at (BitsPerSample,
// YCbCrSubsampling, YCbCrCoefficients, ReferenceBlackWhite) and the entries of the long ones
// (strip offsets and byte counts, the colour map), which the reader reads when it needs them.
// Nothing is kept between calls.
// State: none.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/platform/file.h"

struct TiffHeader {
  bool big_endian = false;
  uint32_t first_directory = 0;  // offset of the first directory
  uint16_t entry_count = 0;      // entries of the first directory
};

// One directory entry as the file holds it.
struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;     // 0: the directory has no such entry
  uint8_t field[4] = {};  // the values themselves, or their offset
};

// The fields of one directory that the library uses, with the defaults of TIFF 6.0 where it gives
// one.
struct TiffDirectory {
  bool big_endian = false;
  uint32_t width = 0;                    // ImageWidth (256)
  uint32_t height = 0;                   // ImageLength (257)
  uint16_t bits_per_sample = 1;          // BitsPerSample (258), the first value
  bool mixed_bits = false;               // BitsPerSample values that differ from one another
  uint16_t samples_per_pixel = 1;        // SamplesPerPixel (277), else BitsPerSample's count
  uint16_t bits_per_pixel = 1;           // samples per pixel x bits per sample, at most 65,535
  uint16_t compression = 1;              // Compression (259)
  uint16_t photometric = 0;              // PhotometricInterpretation (262)
  uint16_t planar = 1;                   // PlanarConfiguration (284): 1 chunky, 2 planes
  uint16_t predictor = 1;                // Predictor (317)
  uint16_t sample_format = 1;            // SampleFormat (339): 1 unsigned integers
  uint32_t rows_per_strip = 0xFFFFFFFF;  // RowsPerStrip (278): every row in one strip
  uint8_t orientation = 2;  // record orientation code: 2 when row 0 is the top (Orientation 1, 2,
                            // 5, 6 or none), 0 when it is the bottom
  bool tiled = false;       // tile tags instead of strips
  uint8_t subsample_h = 2, subsample_v = 2;                        // YCbCrSubsampling (530)
  double ycbcr_coefficients[3] = {0.299, 0.587, 0.114};            // YCbCrCoefficients (529)
  double reference_black_white[6] = {0, 255, 128, 255, 128, 255};  // ReferenceBlackWhite (532)
  TiffEntry strip_offsets;                                         // StripOffsets (273)
  TiffEntry strip_byte_counts;                                     // StripByteCounts (279)
  TiffEntry colour_map;                                            // ColorMap (320)
  bool colour_map_inside = true;  // the colour map's values lie inside the file
  uint64_t file_size = 0;
};

// Reads the byte order mark, 42 and the first directory offset, moves there and reads the entry
// count; the file is left at the first entry. False when the header is not a TIFF header.
[[nodiscard]] bool read_tiff_header(platform::File& file, TiffHeader& header);

// Reads the entries of the directory whose first entry the file is at. False when the entries
// do not lie inside the file, or a value that the walk reads (the strip tables' among them)
// lies outside it; a colour map outside it is only noted.
[[nodiscard]] bool walk_directory(platform::File& file, const TiffHeader& header,
                                  TiffDirectory& directory);

// The offset an entry's field holds (of values that do not fit into it).
uint32_t tiff_value_offset(const TiffDirectory& directory, const TiffEntry& entry);

// Reads up to limit of an entry's values (BYTE, SHORT or LONG) into values, inline or at its
// offset. False for another type, or values that do not lie inside the file.
[[nodiscard]] bool read_tiff_values(platform::File& file, const TiffDirectory& directory,
                                    const TiffEntry& entry, uint32_t limit,
                                    std::vector<uint32_t>& values);
