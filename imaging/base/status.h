// Status codes of the imaging library and both programs.
//
// Every operation reports its outcome as a Status: st::ok is the one success value; every other
// value names a failure, and its number (status_code) is what the programs print in a file's
// error line. Each meaning has a status of its own, so that a comparison with one never matches
// another; several print the same number, as kStatusCodes gives it.
// Callers pass a failure on unchanged (SQZ_TRY), so the number printed is the one raised deepest.
// Operations that deliver a count return it beside the status, never in its place.
// State: none.
#pragma once

#include <cstdint>

// Each meaning its own status; failed comes first, so that a zeroed Status is a failure. The
// numbers the programs print are in kStatusCodes.
enum class [[nodiscard]] Status : int16_t{
    failed,  // failure without a reason (readers' open-for-compression, EMS and XMS transfers)
    ok,

    no_memory,
    band_width_differs,  // the band planner gave a band narrower than the image
    no_storage,          // a line access to a record without storage or window

    no_xms,            // a line transfer without the XMS driver
    not_clearable,     // clearing storage of a kind that cannot be cleared
    invalid_option,    // the front ends' option parsers (never printed)
    no_window,         // clearing a temporary file without its window
    seek_failed,       // a seek did not reach the position asked for
    segment_too_long,  // file information: a JPEG segment beyond its buffer
    short_write,
    no_file_handle,  // clearing a temporary file without its descriptor
    short_read,
    no_file_name,
    bad_file,  // wrong or unusable file or data
    cannot_open,
    line_out_of_range,
    bad_tga_type,
    bad_output_depth,
    cannot_create,
    bad_tiff_compression,
    too_few_bits,        // a source under 8 bits per pixel for compression
    bad_source_storage,  // source-file storage for a format that has no fetch
    bad_quality,
    not_started,
    started_twice,
    bad_table_class,
    tables_differ,
    input_ended,      // the decoder's input ended before the data it needs
    no_output_space,  // the encoder's output sink handed back no space
    bad_quality_value,
    bad_colour_space,
    bad_pixel_model,
    bad_pixel_layout,
    source_open_failed,    // the source cannot be opened
    bad_source_geometry,   // the compression source's size or depth is unusable
    target_create_failed,  // the target cannot be created
    target_is_source,      // the target is the source itself (or another file of the walk)
    zero_size,
    bad_tile_size,
    band_too_small,
    row_crosses_segment,
    bad_sampling,
    bad_quant_table,
    bad_dc_table,
    bad_ac_table,
    short_segment,
    no_callback,
    too_many_dc_tables,
    too_many_ac_tables,
    bad_crop,
    not_in_progress,
    bad_request,
    row_buffers_failed,
    scan_start_short,
    not_recognised,
};

// The short names every module uses: st::ok, st::bad_file, ...
namespace st {
using enum Status;
}

// The number a program prints for each status (the DOS program's numbers; several statuses
// share one), in the order of the enumeration.
struct StatusCode {
  Status status;
  int16_t code;
};
inline constexpr StatusCode kStatusCodes[] = {
    {Status::failed, 0},
    {Status::ok, 1},
    {Status::no_memory, -1},
    {Status::band_width_differs, -1},
    {Status::no_storage, -1},
    {Status::no_xms, -2},
    {Status::not_clearable, -2},
    {Status::invalid_option, -2},
    {Status::no_window, -3},
    {Status::seek_failed, -4},
    {Status::segment_too_long, -4},
    {Status::short_write, -5},
    {Status::no_file_handle, -6},
    {Status::short_read, -7},
    {Status::no_file_name, -8},
    {Status::bad_file, -9},
    {Status::cannot_open, -10},
    {Status::line_out_of_range, -11},
    {Status::bad_tga_type, -12},
    {Status::bad_output_depth, -13},
    {Status::cannot_create, -14},
    {Status::bad_tiff_compression, -15},
    {Status::too_few_bits, -16},
    {Status::bad_source_storage, -16},
    {Status::bad_quality, -21},
    {Status::not_started, -30},
    {Status::started_twice, -31},
    {Status::bad_table_class, -32},
    {Status::tables_differ, -33},
    {Status::input_ended, -34},
    {Status::no_output_space, -34},
    {Status::bad_quality_value, -36},
    {Status::bad_colour_space, -38},
    {Status::bad_pixel_model, -40},
    {Status::bad_pixel_layout, -41},
    {Status::source_open_failed, -42},
    {Status::bad_source_geometry, -42},
    {Status::target_create_failed, -43},
    {Status::target_is_source, -43},
    {Status::zero_size, -44},
    {Status::bad_tile_size, -45},
    {Status::band_too_small, -46},
    {Status::row_crosses_segment, -47},
    {Status::bad_sampling, -48},
    {Status::bad_quant_table, -49},
    {Status::bad_dc_table, -50},
    {Status::bad_ac_table, -51},
    {Status::short_segment, -52},
    {Status::no_callback, -53},
    {Status::too_many_dc_tables, -54},
    {Status::too_many_ac_tables, -55},
    {Status::bad_crop, -56},
    {Status::not_in_progress, -57},
    {Status::bad_request, -59},
    {Status::row_buffers_failed, -60},
    {Status::scan_start_short, -62},
    {Status::not_recognised, -100},
};

constexpr bool status_codes_in_order() {
  int i = 0;
  for (const StatusCode& c : kStatusCodes)
    if (static_cast<int>(c.status) != i++) return false;
  return static_cast<int>(Status::not_recognised) + 1 == i;
}
static_assert(status_codes_in_order(), "one entry for each status, in order");

// The number a program prints for a status.
constexpr int status_code(Status s) {
  return kStatusCodes[static_cast<int>(s)].code;
}

// Passes a failure of expr on to the caller.
#define SQZ_TRY(expr)                                                         \
  do {                                                                        \
    if (const Status sqz_try_status_ = (expr); sqz_try_status_ != Status::ok) \
      return sqz_try_status_;                                                 \
  } while (false)
