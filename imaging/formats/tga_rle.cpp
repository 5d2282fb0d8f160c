#include "imaging/formats/tga_rle.h"

#include <new>

bool TgaRunDecoder::start(platform::File& file, uint32_t bytes_per_pixel) {
  file_ = &file;
  pixel_bytes_ = bytes_per_pixel > sizeof pixel_ ? sizeof pixel_ : bytes_per_pixel;
  remaining_ = 0;
  pixel_pos_ = 0;
  fill_ = pos_ = 0;
  ended_ = false;
  for (size_t size = 8192; size >= 128; size /= 2) {
    buffer_.reset(new (std::nothrow) uint8_t[size]);
    if (buffer_) {
      size_ = size;
      return true;
    }
  }
  return false;
}

void TgaRunDecoder::end() {
  buffer_.reset();
  file_ = nullptr;
}

bool TgaRunDecoder::next_byte(uint8_t& b) {
  if (pos_ == fill_) {
    if (ended_ || !file_) return false;
    fill_ = file_->read(buffer_.get(), size_);
    pos_ = 0;
    if (fill_ == 0) {
      ended_ = true;
      return false;
    }
  }
  b = buffer_[pos_++];
  return true;
}

size_t TgaRunDecoder::decode(uint8_t* out, size_t n) {
  if (!buffer_ || pixel_bytes_ == 0) return 0;
  size_t done = 0;
  while (done < n) {
    if (remaining_ == 0) {
      uint8_t h;
      if (!next_byte(h)) break;
      remaining_ = (h & 0x7Fu) + 1;
      run_ = (h & 0x80) != 0;
      pixel_pos_ = 0;
      if (run_) {
        for (uint32_t i = 0; i < pixel_bytes_; ++i)
          if (!next_byte(pixel_[i])) return done;
      }
    }
    if (run_) {
      out[done++] = pixel_[pixel_pos_++];
    } else {
      if (!next_byte(out[done])) break;
      ++done;
      ++pixel_pos_;
    }
    if (pixel_pos_ == pixel_bytes_) {
      pixel_pos_ = 0;
      --remaining_;
    }
  }
  return done;
}
