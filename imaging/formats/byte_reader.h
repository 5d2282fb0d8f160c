// A buffered reader of a file's bytes, for the readers that take their data a few bytes at a
// time (run-length decoders, headers read in pieces). The buffer is as large as memory allows
// within the sizes the caller names; without one, reads go to the file directly.
// State: per reader (buffer, file position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/platform/file.h"

class ByteReader {
 public:
  // Takes the first buffer size that can be had, from largest down to smallest: halving each
  // time when halve, else in steps of 1,024 bytes. False when none can be had (reads then go to
  // the file directly).
  [[nodiscard]] bool start(platform::File& file, size_t largest, size_t smallest, bool halve);
  // Bytes read into out: fewer only at the file's end.
  size_t read(uint8_t* out, size_t n);
  // The next byte; false at the file's end.
  [[nodiscard]] bool next(uint8_t& b) {
    if (pos_ == fill_ && !refill()) return false;
    b = buffer_[pos_++];
    return true;
  }
  // The bytes the buffer holds from the next on (refilled when empty), for a caller that takes
  // several at once: their number goes to available (0 at the file's end or without a buffer);
  // advance(k) then takes k of them.
  const uint8_t* peek(size_t& available) {
    if (pos_ == fill_ && !refill()) {
      available = 0;
      return nullptr;
    }
    available = fill_ - pos_;
    return buffer_.get() + pos_;
  }
  void advance(size_t k) { pos_ += k; }
  // Passes over n bytes; returns the bytes passed (fewer only at the file's end).
  size_t skip(size_t n);
  // The file offset of the next byte.
  int64_t position() const {
    if (!buffer_) return file_ ? file_->tell() : 0;
    return base_ + static_cast<int64_t>(pos_);
  }
  // Goes to a file offset, dropping what the buffer holds; false when the file cannot seek there.
  [[nodiscard]] bool seek(int64_t offset);
  bool buffered() const { return buffer_ != nullptr; }
  // Frees the buffer.
  void end();

 private:
  [[nodiscard]] bool refill();

  platform::File* file_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t size_ = 0, fill_ = 0, pos_ = 0;
  int64_t base_ = 0;  // the file offset of the buffer's first byte
  bool ended_ = false;
};
