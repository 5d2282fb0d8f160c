// Decodes a ZUNT, JFIF or JTIF file with the decoder engine into a picture in memory, in decode
// order (red, green, blue), as a small stand-in for the decompression driver: the container
// reader and the Decoder of the product, full-width bands into plain row buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/base/status.h"
#include "imaging/codec/common/engine_options.h"
#include "tests/support/netpbm.h"

struct DecodeOutcome {
  Status status = st::failed;
  Picture picture;  // red, green, blue; rows in decode order
  bool top_down = false;
  int bands = 0;
  const char* damage = nullptr;  // the decoder's note of damaged data
};

// container: kContainerBare (ZUNT), kContainerJfif or kContainerTiff.
DecodeOutcome decode_in_memory(const std::string& path, int container, uint32_t budget = 8u << 20,
                               uint32_t input_buffer = 65504);

// The bytes the decoder leaves in its band rows, band after band (every row of every band in
// full, the bytes it does not write included: the rows start as a fixed pattern), at a pixel size
// of 1 to 4 bytes, on the engine options given (none: SQZ4_SIMD and SQZ4_THREADS); with
// stop_after, the decode is abandoned after that many bands. With stop_at_damage the decoder is
// asked to stop a first band that meets damage (DecodeInfo::stop_at_first_damage); the rows of
// a band it stopped in follow the bands decoded.
struct RawDecode {
  Status status = st::failed;
  std::vector<uint8_t> rows;
  int bands = 0;
  bool stopped = false;          // the first band stopped at damage
  const char* damage = nullptr;  // the decoder's note of damaged data
};
RawDecode decode_raw_rows(const std::string& path, int container, int pixel_bytes,
                          std::optional<EngineOptions> engine, uint32_t budget = 8u << 20,
                          uint32_t input_buffer = 65504, int stop_after = 0,
                          bool stop_at_damage = false);
