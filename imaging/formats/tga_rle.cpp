/*
 * Expands run-length TGA data to bytes as callers ask; the packet state outlives each decode call,
 * so a packet may span rows.
 */
#include "imaging/formats/tga_rle.h"

#include <new>

bool TgaRunDecoder::start(platform::File& file, uint32_t bytes_per_pixel) {
  pixel_bytes_ = bytes_per_pixel > sizeof pixel_ ? sizeof pixel_ : bytes_per_pixel;
  remaining_ = 0;
  pixel_pos_ = 0;
  ready_ = in_.start(file, 8192, 128, true);
  return ready_;
}

void TgaRunDecoder::end() {
  in_.end();
  ready_ = false;
}

size_t TgaRunDecoder::decode(uint8_t* out, size_t n) {
  if (!ready_ || pixel_bytes_ == 0) return 0;
  size_t done = 0;
  while (done < n) {
    if (remaining_ == 0) {
      uint8_t h;
      if (!in_.next(h)) break;
      // The low seven bits hold the count less one: 0x83 is a run of 4 pixels, 0x03 four literal
      // ones.
      remaining_ = (h & 0x7Fu) + 1;
      run_ = (h & 0x80) != 0;
      pixel_pos_ = 0;
      if (run_) {
        for (uint32_t i = 0; i < pixel_bytes_; ++i)
          if (!in_.next(pixel_[i])) return done;
      }
    }
    if (run_) {
      out[done++] = pixel_[pixel_pos_++];
    } else {
      if (!in_.next(out[done])) break;
      ++done;
      ++pixel_pos_;
    }
    // Packets count whole pixels, so the count drops only after a pixel's last byte.
    if (pixel_pos_ == pixel_bytes_) {
      pixel_pos_ = 0;
      --remaining_;
    }
  }
  return done;
}
