// Encodes pixels held in memory with the encoder engine into a file held in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/engine_options.h"

struct EncodeJob {
  uint16_t width = 0, height = 0;
  int bytes_per_pixel = 3;      // 1 grey, 2 (5-5-5), 3 or 4 (blue, green, red first)
  std::vector<uint8_t> pixels;  // rows top first, width * bytes_per_pixel each
  int16_t h0 = 2, v0 = 1;       // sampling of component 0
  ColourSpace colour_space = kColourYCbCr;
  Container container = kContainerJfif;
  uint16_t restart_interval = 0;
  uint16_t tile_width = 0xFFFF, tile_height = 0xFFFF;  // JTIF tiles; 0xFFFF: the whole image
  int16_t quality = 5;
  uint32_t budget = 8u << 20;
  uint32_t window_size = 65535;  // the output buffer
  bool top_down = false;
  std::optional<EngineOptions> engine;  // none: SQZ4_SIMD and SQZ4_THREADS
};

struct EncodeResult {
  Status status = st::failed;
  std::vector<uint8_t> file;
  int bands = 0;
  uint16_t band_width = 0, band_height = 0;
};

EncodeResult encode_in_memory(const EncodeJob& job);

// A smooth picture of w x h pixels (blue, green, red), for round trips through the engines.
EncodeJob smooth_job(uint16_t w, uint16_t h);
