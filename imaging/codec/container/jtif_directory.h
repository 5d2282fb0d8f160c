// The JTIF directory: the entries of the one TIFF directory of a JTIF file, in the order the
// compression program writes them and the JTIF reader expects them. Constant data only.
//
// The order is not the ascending tag order TIFF 6.0 asks for: Orientation (274) comes last, after
// JPEGACTables (521). Every JTIF file this system has written has it there, and the reader honours
// Orientation only in that place (an Orientation between the other entries is passed over), so
// the writer keeps writing it there and the reader keeps matching entries in this order.
// State: constant.
#pragma once

#include <cstdint>

#include "imaging/layout/tiff_tags.h"

// How many values an entry holds.
enum class JtifCount : uint8_t {
  one,      // a single value
  any,      // as the file says (BitsPerSample, the tile arrays)
  samples,  // one per component: the SamplesPerPixel value
  two,      // YCbCrSubSampling: horizontal, vertical
  six,      // ReferenceBlackWhite: black and white of Y, Cb and Cr
};

struct JtifEntry {
  uint16_t tag;
  uint16_t type;
  JtifCount count;
};

// The entries every JTIF file holds, in file order (rows 1 to 21; Orientation is optional to the
// reader).
inline constexpr JtifEntry kJtifDirectory[] = {
    {tiff_tag::new_subfile_type, tiff_type::long32, JtifCount::one},
    {tiff_tag::image_width, tiff_type::long32, JtifCount::one},
    {tiff_tag::image_length, tiff_type::long32, JtifCount::one},
    {tiff_tag::bits_per_sample, tiff_type::short16, JtifCount::any},
    {tiff_tag::compression, tiff_type::long32, JtifCount::one},
    {tiff_tag::photometric_interpretation, tiff_type::short16, JtifCount::one},
    {tiff_tag::samples_per_pixel, tiff_type::short16, JtifCount::one},
    {tiff_tag::x_resolution, tiff_type::rational, JtifCount::one},
    {tiff_tag::y_resolution, tiff_type::rational, JtifCount::one},
    {tiff_tag::planar_configuration, tiff_type::short16, JtifCount::one},
    {tiff_tag::resolution_unit, tiff_type::short16, JtifCount::one},
    {tiff_tag::tile_width, tiff_type::short16, JtifCount::one},
    {tiff_tag::tile_length, tiff_type::short16, JtifCount::one},
    {tiff_tag::tile_offsets, tiff_type::long32, JtifCount::any},
    {tiff_tag::tile_byte_counts, tiff_type::long32, JtifCount::any},
    {tiff_tag::jpeg_proc, tiff_type::short16, JtifCount::one},
    {tiff_tag::jpeg_restart_interval, tiff_type::short16, JtifCount::one},
    {tiff_tag::jpeg_q_tables, tiff_type::long32, JtifCount::samples},
    {tiff_tag::jpeg_dc_tables, tiff_type::long32, JtifCount::samples},
    {tiff_tag::jpeg_ac_tables, tiff_type::long32, JtifCount::samples},
    {tiff_tag::orientation, tiff_type::short16, JtifCount::one},
};
// The rows a directory must match; the last row (Orientation) may be missing.
inline constexpr int kJtifRequiredRows = 20;

// The entries of a Y, Cb, Cr file after the directory above, in file order. The reader accepts
// them anywhere in the directory.
inline constexpr JtifEntry kJtifYccEntries[] = {
    {tiff_tag::jtif_528, tiff_type::short16, JtifCount::one},
    {tiff_tag::ycbcr_subsampling, tiff_type::short16, JtifCount::two},
    {tiff_tag::reference_black_white, tiff_type::long32, JtifCount::six},
};

// The file header every JTIF file starts with: little-endian, directory at offset 8.
inline constexpr uint8_t kJtifHeader[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
