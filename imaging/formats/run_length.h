// The TGA run-length decoder: packets of (header h, then one pixel repeated (h & 0x7F) + 1
// times when bit 7 is set, else that many literal pixels). Its state lives from the set-up of
// one file to its end, so a packet may run on from one line into the next. Between two pixels
// the decoder can say where it stands (a mark), and a decoder of the same file resumed at a mark
// goes on from there as the one that made it would.
// State: per decoder (buffer, packet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/formats/byte_reader.h"
#include "imaging/platform/file.h"

// Where a decoder stands between two pixels: the file offset of the packet it is in and the
// pixels of that packet already delivered (0: the packet starts there).
struct TgaRunMark {
  int64_t packet = 0;
  uint32_t done = 0;
};

class TgaRunDecoder {
 public:
  // Sets up the input buffer (8192 bytes, halved until it can be had); false below 128 bytes.
  // Decoding starts at the file's current position.
  [[nodiscard]] bool start(platform::File& file, uint32_t bytes_per_pixel);
  // Decodes n bytes into out; returns the bytes produced (fewer only when the file ends).
  size_t decode(uint8_t* out, size_t n);
  // Passes over n pixels without delivering them; returns the pixels passed (fewer only when
  // the file ends). Between two pixels only.
  size_t skip_pixels(size_t n);
  // Where the decoder stands; between two pixels only.
  TgaRunMark mark() const;
  // Goes on from a mark of this file; false when its packet cannot be read again.
  [[nodiscard]] bool resume(const TgaRunMark& mark);
  // The current packet has pixels left that nothing asked for yet.
  bool inside_packet() const { return remaining_ != 0; }
  void end();

 private:
  [[nodiscard]] bool next_packet();

  ByteReader in_;
  uint32_t pixel_bytes_ = 0;
  uint32_t remaining_ = 0;  // pixels left in the current packet
  uint32_t count_ = 0;      // pixels of the current packet
  int64_t packet_ = 0;      // the file offset of the current packet's header
  bool run_ = false;        // the current packet repeats one pixel
  uint8_t pixel_[32] = {};  // the pixel of a run (up to 255 bits)
  uint32_t pixel_pos_ = 0;  // bytes of the current pixel already delivered
  bool ready_ = false;
};
