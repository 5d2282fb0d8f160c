// The codec parameter block: the record that both engines share. The compression driver fills
// one from a template and the encoder copies it at start; the decompression driver fills one from
// the same defaults and the decoder completes it from the container.
// State: none.
#pragma once

#include <cstdint>

#include "imaging/base/status.h"

// Output sink of the encoder: hands the filled bytes over (position -1 appends, any other value
// positions the file first) and gives the space for the next bytes.
using WriteCallback = Status (*)(void* context, uint8_t*& buffer, int64_t position,
                                 uint32_t& count);

enum Container : int16_t { kContainerBare = 0, kContainerJfif = 1, kContainerTiff = 2 };

// The components of the coded data: Y Cb Cr (3) or grey (1); a JTIF file may name RGB or CMYK,
// which the decoder refuses.
enum ColourSpace : int16_t { kColourYCbCr = 0, kColourGrey = 1, kColourRgb = 2, kColourCmyk = 3 };

// The samples of a pixel the caller hands over or takes: colour (3), grey (1), or four, which a
// JTIF file may name and the decoder refuses.
enum PixelModel : int16_t { kPixelsColour = 0, kPixelsGrey = 1, kPixelsFour = 2 };

struct CodecParams {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t tile_width = 0xFFFF;  // 0xFFFF: the whole width
  uint16_t tile_height = 0xFFFF;
  uint16_t restart_interval = 0;  // MCUs between restart markers, 0 = none
  Container container = kContainerJfif;
  ColourSpace colour_space = kColourYCbCr;
  int16_t h_sampling[4] = {2, 1, 1, 0};
  int16_t v_sampling[4] = {1, 1, 1, 0};
  const uint8_t* quant_tables[4] = {};  // 64 bytes each; none = default
  const uint8_t* dc_tables[4] = {};     // 16 counts followed by the symbols; none = default
  const uint8_t* ac_tables[4] = {};
  uint32_t* tile_byte_counts = nullptr;
  uint32_t* tile_offsets = nullptr;
  uint16_t tile_count = 0;
  int16_t resolution_unit = 0;  // 0 none, 1 per inch, 2 per centimetre
  double x_resolution = 0.0;
  double y_resolution = 0.0;
  WriteCallback write = nullptr;
  void* callback_context = nullptr;  // handed to the write callback (the decoder's byte source
                                     // comes with its start)
  uint16_t band_width = 0;
  uint16_t band_height = 0;
  uint32_t memory_budget = 0;  // bytes the band buffers may use
  PixelModel pixel_model = kPixelsColour;
  int16_t component_bits[4] = {8, 8, 8, 0};
  int16_t extra_bits[4] = {0, 0, 0, 0};
  int16_t quality = 25;
  bool top_down = false;  // the rows are handed over top row first (the stamp, Orientation)
};

// Sets the pixel model, component bits and extra bits of a pixel of 1 (grey), 2 (5-5-5 with a
// spare bit), 3 or 4 (8-8-8 with a spare byte) bytes.
inline void set_pixel_layout(CodecParams& p, int bytes_per_pixel) {
  static const int16_t kBits[4][4] = {{8, 0, 0, 0}, {5, 5, 5, 0}, {8, 8, 8, 0}, {8, 8, 8, 0}};
  static const int16_t kExtra[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 8, 0}};
  const int i = bytes_per_pixel < 1 ? 0 : bytes_per_pixel > 4 ? 3 : bytes_per_pixel - 1;
  p.pixel_model = i == 0 ? kPixelsGrey : kPixelsColour;
  for (int k = 0; k < 4; ++k) p.component_bits[k] = kBits[i][k], p.extra_bits[k] = kExtra[i][k];
}

struct Rect {
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
};
