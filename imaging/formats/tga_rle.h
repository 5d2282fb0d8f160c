// The TGA run-length decoder: packets of (header h, then one pixel repeated (h & 0x7F) + 1
// times when bit 7 is set, else that many literal pixels). Its state lives from the set-up of
// one file to its end, so a packet may run on from one line into the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/formats/byte_reader.h"
#include "imaging/platform/file.h"

class TgaRunDecoder {
 public:
  // Sets up the input buffer (8192 bytes, halved until it can be had); false below 128 bytes.
  bool start(platform::File& file, uint32_t bytes_per_pixel);
  // Decodes n bytes into out; returns the bytes produced (fewer only when the file ends).
  size_t decode(uint8_t* out, size_t n);
  void end();

 private:
  ByteReader in_;
  uint32_t pixel_bytes_ = 0;
  uint32_t remaining_ = 0;  // pixels left in the current packet
  bool run_ = false;        // the current packet repeats one pixel
  uint8_t pixel_[32] = {};  // the pixel of a run (up to 255 bits)
  uint32_t pixel_pos_ = 0;  // bytes of the current pixel already delivered
  bool ready_ = false;
};
