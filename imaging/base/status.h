// Status codes of the imaging library and both programs.
//
// Every operation reports its outcome as a Status: st::ok is the one success value; every other
// value names a failure, and its number is what the programs print in a file's error line. One
// number can serve several modules: each meaning has its own name here, with the same number.
// Callers pass a failure on unchanged (SQZ_TRY), so the number printed is the one raised deepest.
// Operations that deliver a count return it beside the status, never in its place.
#pragma once

#include <cstdint>

enum class [[nodiscard]] Status : int16_t{
    ok = 1,
    failed = 0,  // failure without a reason (readers' open-for-compression, EMS and XMS transfers)

    no_memory = -1,
    band_width_differs = -1,  // the band planner gave a band narrower than the image
    no_storage = -1,          // a line access to a record without storage or window

    no_xms = -2,            // a line transfer without the XMS driver
    not_clearable = -2,     // clearing storage of a kind that cannot be cleared
    lzw_end = -2,           // the LZW decoder met its end code (internal)
    invalid_option = -2,    // the front ends' option parsers (never printed)
    no_window = -3,         // clearing a temporary file without its window
    seek_failed = -4,       // a seek did not reach the position asked for
    segment_too_long = -4,  // file information: a JPEG segment beyond its buffer
    short_write = -5,
    no_file_handle = -6,  // clearing a temporary file without its descriptor
    short_read = -7,
    no_file_name = -8,
    bad_file = -9,  // wrong or unusable file or data
    cannot_open = -10,
    line_out_of_range = -11,
    bad_tga_type = -12,
    bad_output_depth = -13,
    cannot_create = -14,
    bad_tiff_compression = -15,
    too_few_bits = -16,        // a source under 8 bits per pixel for compression
    bad_source_storage = -16,  // source-file storage for a format that has no fetch
    bad_quality = -21,
    not_started = -30,
    started_twice = -31,
    bad_table_class = -32,
    tables_differ = -33,
    input_ended = -34,      // the decoder's input ended before the data it needs
    no_output_space = -34,  // the encoder's output sink handed back no space
    bad_quality_value = -36,
    bad_colour_space = -38,
    bad_pixel_model = -40,
    bad_pixel_layout = -41,
    source_open_failed = -42,    // the source cannot be opened
    bad_source_geometry = -42,   // the compression source's size or depth is unusable
    target_create_failed = -43,  // the target cannot be created
    target_is_source = -43,      // the target is the source itself (or another file of the walk)
    zero_size = -44,
    bad_tile_size = -45,
    band_too_small = -46,
    row_crosses_segment = -47,
    bad_sampling = -48,
    bad_quant_table = -49,
    bad_dc_table = -50,
    bad_ac_table = -51,
    short_segment = -52,
    no_callback = -53,
    too_many_dc_tables = -54,
    too_many_ac_tables = -55,
    bad_crop = -56,
    not_in_progress = -57,
    bad_request = -59,
    row_buffers_failed = -60,
    scan_start_short = -62,
    not_recognised = -100,
};

// The short names every module uses: st::ok, st::bad_file, ...
namespace st {
using enum Status;
}

// The number a program prints for a status.
constexpr int status_code(Status s) {
  return static_cast<int>(s);
}

// Passes a failure of expr on to the caller.
#define SQZ_TRY(expr)                                                         \
  do {                                                                        \
    if (const Status sqz_try_status_ = (expr); sqz_try_status_ != Status::ok) \
      return sqz_try_status_;                                                 \
  } while (false)
