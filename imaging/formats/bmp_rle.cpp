/*
 * Turns BMP run-length data into one row of indices per call. start() must come first, then one
 * next_row() for each picture row in file order, because a delta leaves a column and a row count
 * that later calls use up. Once the bitmap or the data has ended, further calls give rows of index
 * 0.
 */
#include "imaging/formats/bmp_rle.h"

#include <cstring>

void BmpRunDecoder::start(platform::File& file, uint16_t bits, uint32_t width) {
  // Without a buffer the decoder reads the file byte by byte: slower, the same result.
  static_cast<void>(in_.start(file, 16384, 1, true));
  bits_ = bits;
  width_ = width;
  resume_x_ = rows_to_skip_ = 0;
  done_ = ended_early_ = cut_ = false;
}

void BmpRunDecoder::put(uint8_t* row, uint32_t& x, uint8_t v) {
  if (x < width_) {
    row[x++] = v;
  } else {
    cut_ = true;
  }
}

void BmpRunDecoder::run(uint8_t* row, uint32_t& x, unsigned n, uint8_t v) {
  if (bits_ == 8) {
    for (unsigned k = 0; k < n; ++k) put(row, x, v);
    return;
  }
  for (unsigned k = 0; k < n; ++k) put(row, x, k % 2 ? v & 15 : v >> 4);
}

bool BmpRunDecoder::absolute(uint8_t* row, uint32_t& x, unsigned n) {
  const unsigned bytes = bits_ == 8 ? n : (n + 1) / 2;
  for (unsigned k = 0; k < bytes; ++k) {
    uint8_t b;
    if (!next(b)) return false;
    if (bits_ == 8) {
      put(row, x, b);
    } else {
      put(row, x, b >> 4);
      // An odd n leaves the last low nibble unused: n = 5 takes 3 bytes, and the sixth nibble is
      // dropped.
      if (2 * k + 1 < n) put(row, x, b & 15);
    }
  }
  uint8_t pad;
  // Those 3 bytes are odd in number, so a pad byte follows; left unread, it would be taken for the
  // next pair's count.
  if (bytes % 2 && !next(pad)) return false;
  return true;
}

void BmpRunDecoder::next_row(uint8_t* row) {
  std::memset(row, 0, width_);
  if (done_) return;
  if (rows_to_skip_ > 0) {
    --rows_to_skip_;
    return;
  }
  uint32_t x = resume_x_;
  resume_x_ = 0;
  for (;;) {
    uint8_t n, v;
    if (!next(n) || !next(v)) return end_data();
    if (n > 0) {
      run(row, x, n, v);
      continue;
    }
    switch (v) {
      case 0:  // end of the row
        return;
      case 1:  // end of the bitmap
        done_ = true;
        return;
      case 2: {  // delta
        uint8_t dx, dy;
        if (!next(dx) || !next(dy)) return end_data();
        x += dx;
        if (x > width_) {
          cut_ = true;
          x = width_;
        }
        if (dy == 0) continue;
        // With dy = 3 this call ends its row, the next two return blank rows, and the one after
        // starts at x.
        rows_to_skip_ = dy - 1u;
        resume_x_ = x;
        return;
      }
      default:
        if (!absolute(row, x, v)) return end_data();
    }
  }
}
