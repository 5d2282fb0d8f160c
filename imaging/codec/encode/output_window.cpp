/*
 * Fills space lent by the write callback and hands it back with the number of bytes in it.
 * append() and commit() advance the fill, request() and flush() take over the size the callback
 * leaves, and write_at() can move the window elsewhere in the file. reset() must come first, as
 * there is no callback before it.
 */
#include "imaging/codec/encode/output_window.h"

#include <algorithm>
#include <cstring>

void OutputWindow::reset(WriteCallback callback, void* context) {
  *this = OutputWindow{};
  callback_ = callback;
  context_ = context;
}

Status OutputWindow::request() {
  uint32_t count = filled_;
  // count goes in as the bytes filled and comes back as the room granted; -1 means no move, where
  // write_at() passes a real position.
  SQZ_TRY(callback_(context_, buffer_, -1, count));
  window_start_ += filled_;
  filled_ = 0;
  size_ = count;
  if (size_ == 0 || buffer_ == nullptr) return st::no_output_space;
  return st::ok;
}

Status OutputWindow::flush() {
  if (filled_ == 0) return st::ok;
  uint32_t count = filled_;
  SQZ_TRY(callback_(context_, buffer_, -1, count));
  window_start_ += filled_;
  filled_ = 0;
  size_ = count;
  return st::ok;
}

Status OutputWindow::append(const uint8_t* bytes, size_t n) {
  while (n > 0) {
    if (filled_ == size_) SQZ_TRY(request());
    size_t k = std::min<size_t>(n, size_ - filled_);
    std::memcpy(buffer_ + filled_, bytes, k);
    filled_ += static_cast<uint32_t>(k);
    bytes += k;
    n -= k;
  }
  return st::ok;
}

Status OutputWindow::write_at(int64_t position, const uint8_t* bytes, size_t n) {
  if (buffer_ && position >= window_start_ &&
      position + static_cast<int64_t>(n) <= window_start_ + filled_) {
    std::memcpy(buffer_ + (position - window_start_), bytes, n);
    return st::ok;
  }
  // The filled bytes belong at the old position, so they go out before the window moves.
  SQZ_TRY(flush());
  uint32_t count = 0;
  SQZ_TRY(callback_(context_, buffer_, position, count));
  window_start_ = position;
  filled_ = 0;
  size_ = count;
  if (size_ == 0 || buffer_ == nullptr) return st::no_output_space;
  return append(bytes, n);
}

void OutputWindow::commit(size_t n) {
  filled_ += static_cast<uint32_t>(n);
  tile_bytes += n;
}
