// TIFF tags and field types (TIFF 6.0): the numbers every reader and writer of TIFF directories
// in the library names, once. Constant data only.
//
// A directory entry is 12 bytes: tag (16 bits), field type (16 bits), count (32 bits), and the
// value itself when count values of the type fit into 4 bytes, else the offset of the values.
// State: constant.
#pragma once

#include <cstdint>

// Field types and the bytes of one value of each.
namespace tiff_type {
inline constexpr uint16_t byte = 1;
inline constexpr uint16_t ascii = 2;
inline constexpr uint16_t short16 = 3;   // SHORT, 16 bits unsigned
inline constexpr uint16_t long32 = 4;    // LONG, 32 bits unsigned
inline constexpr uint16_t rational = 5;  // two LONGs: numerator, denominator
}  // namespace tiff_type

// Bytes of one value of a field type; 0 for a type this library does not know.
constexpr uint32_t tiff_type_bytes(uint16_t type) {
  switch (type) {
    case tiff_type::byte:
    case tiff_type::ascii:
      return 1;
    case tiff_type::short16:
      return 2;
    case tiff_type::long32:
      return 4;
    case tiff_type::rational:
      return 8;
    default:
      return 0;
  }
}

// The tags the library reads or writes, by their TIFF 6.0 names.
namespace tiff_tag {
inline constexpr uint16_t new_subfile_type = 254;
inline constexpr uint16_t image_width = 256;
inline constexpr uint16_t image_length = 257;
inline constexpr uint16_t bits_per_sample = 258;
inline constexpr uint16_t compression = 259;
inline constexpr uint16_t photometric_interpretation = 262;
inline constexpr uint16_t strip_offsets = 273;
inline constexpr uint16_t orientation = 274;
inline constexpr uint16_t samples_per_pixel = 277;
inline constexpr uint16_t rows_per_strip = 278;
inline constexpr uint16_t strip_byte_counts = 279;
inline constexpr uint16_t x_resolution = 282;
inline constexpr uint16_t y_resolution = 283;
inline constexpr uint16_t planar_configuration = 284;
inline constexpr uint16_t resolution_unit = 296;
inline constexpr uint16_t predictor = 317;
inline constexpr uint16_t colour_map = 320;
inline constexpr uint16_t tile_width = 322;
inline constexpr uint16_t tile_length = 323;
inline constexpr uint16_t tile_offsets = 324;
inline constexpr uint16_t tile_byte_counts = 325;
inline constexpr uint16_t sample_format = 339;
inline constexpr uint16_t jpeg_proc = 512;
inline constexpr uint16_t jpeg_restart_interval = 515;
inline constexpr uint16_t jpeg_q_tables = 519;
inline constexpr uint16_t jpeg_dc_tables = 520;
inline constexpr uint16_t jpeg_ac_tables = 521;
// 528 has no name in TIFF 6.0; JTIF files of this system carry it as SHORT 2.
inline constexpr uint16_t jtif_528 = 528;
inline constexpr uint16_t ycbcr_coefficients = 529;
inline constexpr uint16_t ycbcr_subsampling = 530;
inline constexpr uint16_t reference_black_white = 532;
}  // namespace tiff_tag

// Compression values (tag 259) the library tells apart.
namespace tiff_compression {
inline constexpr uint32_t none = 1;
inline constexpr uint32_t ccitt_rle = 2;
inline constexpr uint32_t lzw = 5;
inline constexpr uint32_t jpeg = 6;  // the JPEG compression of TIFF 6.0 section 22: JTIF
inline constexpr uint32_t packbits = 32773;
}  // namespace tiff_compression

// PhotometricInterpretation values (tag 262) the library tells apart.
namespace tiff_photometric {
inline constexpr uint16_t min_is_white = 0;
inline constexpr uint16_t min_is_black = 1;
inline constexpr uint16_t rgb = 2;
inline constexpr uint16_t palette = 3;
inline constexpr uint16_t ycbcr = 6;
}  // namespace tiff_photometric
