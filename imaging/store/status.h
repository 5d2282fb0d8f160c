// Status codes of the imaging library and both programs.
//
// Every operation reports its outcome as a signed 16-bit status: 1 is success, 0 a failure
// without a reason (where the operation says so), a negative value names the failure. One number
// can serve several modules; the names below give its first meaning and the comments the others.
// Callers pass a failure status on unchanged, so the number the front end prints is the one raised
// deepest.
#pragma once

#include <cstdint>

using Status = int16_t;

namespace st {

inline constexpr Status ok = 1;
inline constexpr Status failed = 0;  // failure without a reason

inline constexpr Status no_memory = -1;  // also: band width differs, record without storage
inline constexpr Status no_xms = -2;     // also: clear of no clearable kind; LZW end code;
                                         // invalid option (front ends, never printed)
inline constexpr Status invalid_option = -2;
inline constexpr Status no_window = -3;    // clear: temporary file without its window
inline constexpr Status seek_failed = -4;  // also: JPEG segment too long in file information
inline constexpr Status short_write = -5;
inline constexpr Status no_file_handle = -6;
inline constexpr Status short_read = -7;
inline constexpr Status no_file_name = -8;
inline constexpr Status bad_file = -9;  // wrong or unusable file or data
inline constexpr Status cannot_open = -10;
inline constexpr Status line_out_of_range = -11;
inline constexpr Status bad_tga_type = -12;
inline constexpr Status bad_output_depth = -13;
inline constexpr Status cannot_create = -14;
inline constexpr Status bad_tiff_compression = -15;
inline constexpr Status too_few_bits = -16;  // also: source-file storage for a wrong format
inline constexpr Status bad_quality = -21;
inline constexpr Status not_started = -30;
inline constexpr Status started_twice = -31;
inline constexpr Status bad_table_class = -32;
inline constexpr Status tables_differ = -33;
inline constexpr Status input_ended = -34;  // also: output sink gave no space
inline constexpr Status bad_quality_value = -36;
inline constexpr Status bad_colour_space = -38;
inline constexpr Status bad_pixel_model = -40;
inline constexpr Status bad_pixel_layout = -41;
inline constexpr Status source_open_failed = -42;    // also: unusable source geometry
inline constexpr Status target_create_failed = -43;  // also: target is the source itself
inline constexpr Status zero_size = -44;
inline constexpr Status bad_tile_size = -45;
inline constexpr Status band_too_small = -46;
inline constexpr Status row_crosses_segment = -47;
inline constexpr Status bad_sampling = -48;
inline constexpr Status bad_quant_table = -49;
inline constexpr Status bad_dc_table = -50;
inline constexpr Status bad_ac_table = -51;
inline constexpr Status short_segment = -52;
inline constexpr Status no_callback = -53;
inline constexpr Status too_many_dc_tables = -54;
inline constexpr Status too_many_ac_tables = -55;
inline constexpr Status bad_crop = -56;
inline constexpr Status not_in_progress = -57;
inline constexpr Status bad_request = -59;
inline constexpr Status row_buffers_failed = -60;
inline constexpr Status scan_start_short = -62;
inline constexpr Status not_recognised = -100;

}  // namespace st
