#include "imaging/formats/run_length.h"

#include <algorithm>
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

// Reads the next packet's header, and the pixel of a run; false when the file ends first.
bool TgaRunDecoder::next_packet() {
  packet_ = in_.position();
  uint8_t h;
  if (!in_.next(h)) return false;
  count_ = remaining_ = (h & 0x7Fu) + 1;
  run_ = (h & 0x80) != 0;
  pixel_pos_ = 0;
  if (run_) {
    for (uint32_t i = 0; i < pixel_bytes_; ++i)
      if (!in_.next(pixel_[i])) return false;
  }
  return true;
}

size_t TgaRunDecoder::decode(uint8_t* out, size_t n) {
  if (!ready_ || pixel_bytes_ == 0) return 0;
  size_t done = 0;
  while (done < n) {
    if (remaining_ == 0) {
      if (!next_packet()) {
        // A run whose pixel is cut short delivers nothing of it.
        remaining_ = 0;
        break;
      }
    }
    if (run_) {
      out[done++] = pixel_[pixel_pos_++];
    } else {
      if (!in_.next(out[done])) break;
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

size_t TgaRunDecoder::skip_pixels(size_t n) {
  if (!ready_ || pixel_bytes_ == 0 || pixel_pos_ != 0) return 0;
  size_t done = 0;
  while (done < n) {
    if (remaining_ == 0 && !next_packet()) {
      remaining_ = 0;
      break;
    }
    const uint32_t k = static_cast<uint32_t>(std::min<size_t>(remaining_, n - done));
    if (!run_) {
      const size_t passed = in_.skip(size_t{k} * pixel_bytes_);
      if (passed < size_t{k} * pixel_bytes_) {
        remaining_ = 0;
        return done + passed / pixel_bytes_;
      }
    }
    remaining_ -= k;
    done += k;
  }
  return done;
}

TgaRunMark TgaRunDecoder::mark() const {
  if (remaining_ == 0) return {in_.position(), 0};
  return {packet_, count_ - remaining_};
}

bool TgaRunDecoder::resume(const TgaRunMark& m) {
  if (!ready_ || !in_.seek(m.packet)) return false;
  remaining_ = 0;
  pixel_pos_ = 0;
  if (m.done == 0) return true;
  if (!next_packet() || m.done >= count_) return false;
  if (!run_ && in_.skip(size_t{m.done} * pixel_bytes_) != size_t{m.done} * pixel_bytes_)
    return false;
  remaining_ = count_ - m.done;
  return true;
}
