// Codec geometry: pixel layouts, sampling patterns, and the band planner that walks an image in
// tiles, bands and MCU-row segments within a memory budget.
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

// The band planner's state.
struct Geometry {
  // Inputs.
  uint16_t width = 0, height = 0;            // W, H
  uint16_t tile_width = 0, tile_height = 0;  // requested, then clipped
  uint16_t mcu_width = 8, mcu_height = 8;    // MW, MH
  uint16_t band_width = 0, band_height = 0;  // requested (0: from the budget), then chosen
  uint32_t budget = 0;
  uint16_t bits_per_pixel = 24;
  uint32_t largest_band_width = 0;  // in pixels
  // Results.
  uint32_t padded_tile_width = 0, padded_tile_height = 0;  // TW, TH
  uint32_t padded_width = 0, padded_height = 0;            // PW, PH
  int state = 0;
  uint32_t chunk = 0;  // MCUs encoded or decoded in one call
  uint32_t step = 0;
  uint32_t band_rect_width = 0, band_rect_height = 0;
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
void next_band(Geometry& g);
// 0 same tile, 1 next tile, 2 image finished.
int advance_segment(Geometry& g);
