// PackBits run-length data (TIFF 6.0, compression 32773): a header byte n below 128 is followed
// by n + 1 literal bytes; a header byte n from 129 to 255 repeats the next byte 257 - n times;
// 128 is skipped. Runs may continue from one row into the next.
//
// PackBitsDecoder takes the data in pieces as they arrive and keeps the rest of a packet that
// did not fit into the output for the next call; it serves one stream (one strip).
// State: the rest of a packet.
#pragma once

#include <cstddef>
#include <cstdint>

class PackBitsDecoder {
 public:
  // Decodes in[0, in_size) into out[0, out_size) until out is full or the input is used up;
  // returns the bytes produced, consumed gets the input bytes used. A packet that does not fit
  // goes on in the next call.
  size_t decode(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out, size_t out_size);
  // Literal bytes of the current packet still to come from the input.
  size_t literal_left() const { return literal_left_; }

 private:
  size_t literal_left_ = 0;  // literal bytes still to copy
  size_t run_left_ = 0;      // copies of run_value_ still to put
  bool run_header_ = false;  // a run's header was read, its byte was not
  uint8_t run_value_ = 0;
};

// Decodes in[0, in_size) into out[0, out_size) until out is full or the input is used up;
// returns the bytes produced, consumed gets the input bytes used. A packet cut off by the end of
// the input gives what it holds; one that runs past the end of out is cut there (a literal's
// remaining bytes are passed over).
size_t unpack_bits(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                   size_t out_size);
