// Colour conversion and subsampling: the pixels of one MCU become level-shifted Y, Cb and Cr
// sample blocks with 7 fractional bits, chroma averaged over 2 x 1, 2 x 2 or 4 x 1 pixels as the
// sampling asks, through three lookup tables (blue, green, red) of the three contributions.
// In: row pointers of one MCU of source pixels. Out: its sample blocks. State: none (the tables
// are constant).
#pragma once

#include <cstdint>

enum class ConvertVariant { grey, grey_to_ycc, ycc444, ycc2x1, ycc2x2, ycc4x1 };

struct McuConverter {
  ConvertVariant variant = ConvertVariant::ycc2x1;
  int bytes_per_pixel = 3;  // 1 grey, 2 for 5-5-5, 3 or 4
  int mcu_width = 16, mcu_height = 8;
  int luma_blocks = 2;    // blocks of component 0
  int chroma_blocks = 2;  // 0 for one component
};

// Fills blocks (64 samples each, component order: every Y block, then Cb, then Cr) from the
// rows of one MCU: rows[k] points at the MCU's first pixel in its row k.
void convert_mcu(const McuConverter& c, const uint8_t* const* rows, int16_t* blocks);

// Builds the edge MCU for an MCU of which only columns x rows pixels lie in the band: the rows
// are copied, short rows repeat their last pixel, missing rows repeat the last row. The edge
// buffer holds mcu_width x mcu_height pixels; rows_out gets its row pointers.
void pad_edge_mcu(const McuConverter& c, const uint8_t* const* rows, int columns, int row_count,
                  uint8_t* edge, const uint8_t** rows_out);
