// BMP's run-length codings, RLE8 (compression 1) and RLE4 (compression 2), decoded row by row.
//
// The coded data is a run of byte pairs (n, v): n > 0 is an encoded run of n pixels (RLE8: n
// times v; RLE4: the two nibbles of v in turn, high first); n = 0 is an escape: v = 0 ends the
// row, v = 1 ends the bitmap, v = 2 is a delta (two more bytes dx, dy: the position moves dx
// pixels on and dy rows on), v >= 3 an absolute run of v pixels (RLE8: v bytes; RLE4: v nibbles)
// padded to a whole number of 16-bit words. Rows come in file order, bottom row first.
//
// Pixels that the data skips or never reaches are index 0; pixels that runs or deltas place past
// the end of a row are dropped, so nothing is ever written outside the row. The decoder's state
// (position, rows a delta passes over, whether the bitmap has ended) lives from start() to the
// end of one file.
// State: the RLE decoder's position (one file).
#pragma once

#include <cstdint>

#include "imaging/formats/byte_reader.h"
#include "imaging/platform/file.h"

class BmpRunDecoder {
 public:
  // Decodes from the file's current position; bits 8 for RLE8, 4 for RLE4.
  void start(platform::File& file, uint16_t bits, uint32_t width);
  // The next row, one index per pixel: width bytes.
  void next_row(uint8_t* indices);
  // The data ended before its end-of-bitmap code.
  bool ended_early() const { return ended_early_; }
  // Some run or delta reached past the end of a row and was cut there.
  bool cut() const { return cut_; }

 private:
  [[nodiscard]] bool next(uint8_t& b) { return in_.next(b); }
  void put(uint8_t* row, uint32_t& x, uint8_t v);
  // An encoded run of n pixels of value v (RLE4: the nibbles of v in turn).
  void run(uint8_t* row, uint32_t& x, unsigned n, uint8_t v);
  // An absolute run of n pixels; false when the data ends inside it.
  [[nodiscard]] bool absolute(uint8_t* row, uint32_t& x, unsigned n);
  void end_data() { done_ = ended_early_ = true; }

  ByteReader in_;
  uint16_t bits_ = 8;
  uint32_t width_ = 0;
  uint32_t resume_x_ = 0;      // column where the next decoded row starts (after a delta)
  uint32_t rows_to_skip_ = 0;  // rows a delta passes over before decoding goes on
  bool done_ = false;          // the bitmap has ended (by its code or with the data)
  bool ended_early_ = false;
  bool cut_ = false;
};
