// The PCX run-length coding: a byte of 0xC0 or more starts a run, and the byte after it is
// repeated (byte & 0x3F) times; any other byte is one literal value.
//
// The decoder keeps the count and value of an unfinished run between calls, so a run may go on
// from one line into the next; its state lives from start() to the end of one file. The encoder
// codes one line at a time and keeps nothing.
// State: the run-length decoder's unfinished run (one file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/formats/byte_reader.h"
#include "imaging/platform/file.h"

class PcxRunDecoder {
 public:
  // Decodes from the file's current position, taking at most limit bytes of it. The input
  // buffer is 16,384 bytes, halved until it can be had (without one the file is read directly).
  void start(platform::File& file, uint64_t limit);
  // Fills out with n decoded bytes; returns the bytes produced, fewer only when the coded data
  // ends.
  size_t decode(uint8_t* out, size_t n);

 private:
  [[nodiscard]] bool next(uint8_t& b);
  size_t decode_buffered(uint8_t* out, size_t n, size_t& done);

  ByteReader in_;
  uint64_t left_ = 0;       // coded bytes that may still be taken
  uint32_t remaining_ = 0;  // bytes left of the current run
  uint8_t value_ = 0;
};

// The longest run one pair of bytes codes.
inline constexpr unsigned kPcxLongestRun = 63;

// Codes a line of n bytes: runs of 2 to 63 equal bytes, and single bytes of 0xC0 or more, as
// two bytes (0xC0 | length, value); other single bytes as themselves. A run that reaches 63 ends
// there and the next byte starts a new one. out must hold 2 x n bytes; returns the bytes coded.
size_t pcx_encode_line(const uint8_t* line, size_t n, uint8_t* out);
