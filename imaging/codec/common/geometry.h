// Codec geometry: pixel layouts, sampling patterns, and the band planner that walks an image in
// tiles, bands and MCU-row segments within a memory budget.
//
// In: the image and tile size, the MCU size, a band size or a memory budget, the bits per pixel.
// Out: the band size and shape, the padded sizes and the chunk width. State: the Geometry record,
// which the engine that owns it walks segment by segment (advance_segment) and band by band
// (advance_band) until the image is finished.
#pragma once

#include <cstdint>

#include "imaging/codec/common/codec_params.h"

inline constexpr int kMaxBandMcus = 2047;  // the largest band width, in MCU widths

// Sets the MCU size from the sampling factors of the colour space's components.
Status check_sampling(int16_t colour_space, const int16_t h[4], const int16_t v[4],
                      uint16_t& mcu_width, uint16_t& mcu_height);
// Bits per pixel of a pixel model's components.
Status pixel_bits(int16_t pixel_model, const int16_t component_bits[4], const int16_t extra_bits[4],
                  uint16_t& bits);

struct Conversion {
  int layout = 0;    // pixel layout index
  int pattern = -1;  // sampling pattern index; -1 for one grey component
  int bytes_per_pixel = 0;
  int components = 0;
  uint16_t mcu_width = 8, mcu_height = 8;
  int blocks[4] = {};  // blocks per component
  int bytes_per_mcu_width = 0;
  int largest_band = kMaxBandMcus;
};
Status setup_conversion(int16_t pixel_model, const int16_t component_bits[4],
                        const int16_t extra_bits[4], int16_t colour_space, const int16_t h[4],
                        const int16_t v[4], Conversion& out);

// The shape of the bands, from the narrowest to the widest.
enum class BandShape {
  part_of_mcu_row,  // narrower than a tile, one MCU row high
  tile_wide,        // a tile wide, some MCU rows high (never across a tile's lower edge)
  row_of_tiles,     // whole tiles across, one tile high
  full_width,       // the padded image width, whole tile rows high (or the whole image)
};

// Where the segment walk went: on inside the same tile, into the next tile, or past the end.
enum class SegmentStep { same_tile, next_tile, image_done };

// The band planner's state.
struct Geometry {
  // Inputs.
  uint16_t width = 0, height = 0;
  uint16_t tile_width = 0, tile_height = 0;  // requested, then clipped to the image
  uint16_t mcu_width = 8, mcu_height = 8;
  uint16_t band_width = 0, band_height = 0;  // requested (0: from the budget), then chosen
  uint32_t budget = 0;
  uint16_t bits_per_pixel = 24;
  uint32_t largest_band_width = 0;  // in pixels
  // Results.
  uint32_t padded_tile_width = 0, padded_tile_height = 0;  // the tile in whole MCUs
  uint32_t padded_width = 0, padded_height = 0;            // the image in whole tiles
  BandShape shape = BandShape::part_of_mcu_row;
  uint32_t chunk = 0;                                  // MCUs encoded or decoded in one call
  uint32_t step = 0;                                   // width of one segment
  uint32_t band_rect_width = 0, band_rect_height = 0;  // the band rectangle of the shape
  // Walk.
  uint32_t seg_left = 0, seg_top = 0, seg_right = 0, seg_bottom = 0;
  uint32_t band_left = 0, band_top = 0, band_right = 0, band_bottom = 0;
};

Status plan_bands(Geometry& g);
// Plans the bands of an image described by a parameter block and its conversion; the block gets
// the band size.
Status plan_bands_for(CodecParams& params, const Conversion& conversion, uint16_t bits_per_pixel,
                      Geometry& g);
// Sets the band rectangle from the segment.
void advance_band(Geometry& g);
// The band rectangle of the geometry's band, clipped to the image.
Rect band_rect(const Geometry& g);
// Moves the segment on: right inside its MCU row, down to the next MCU row of its tile, or into
// the next tile (tiles left to right, then top to bottom).
SegmentStep advance_segment(Geometry& g);
