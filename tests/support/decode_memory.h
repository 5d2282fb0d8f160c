// Decodes a ZUNT, JFIF or JTIF file with the decoder engine into a picture in memory, in decode
// order (red, green, blue), as a small stand-in for the decompression driver: the container
// reader and the Decoder of the product, full-width bands into plain row buffers.
#pragma once

#include <string>

#include "imaging/base/status.h"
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
