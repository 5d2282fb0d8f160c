/*
 * Serves a file's bytes through a buffer: read and skip move pos_ towards fill_, and refill loads
 * the next stretch when the two meet. The offset of the next byte is base_ plus pos_, which holds
 * only while nothing else moves the file. Before start, read and skip return 0 and seek returns
 * false.
 */
#include "imaging/formats/byte_reader.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/allocate.h"

bool ByteReader::start(platform::File& file, size_t largest, size_t smallest, bool halve) {
  file_ = &file;
  fill_ = pos_ = 0;
  base_ = file.tell();
  ended_ = false;
  buffer_.reset();
  size_ = 0;
  // The step is cut to the size that is left, so the unsigned size ends at 0 instead of wrapping
  // round.
  for (size_t size = largest; size >= smallest && size > 0;
       size = halve ? size / 2 : size - std::min<size_t>(size, 1024)) {
    buffer_ = try_make_unique<uint8_t[]>(size);
    if (buffer_) {
      size_ = size;
      return true;
    }
  }
  return false;
}

bool ByteReader::refill() {
  if (ended_ || !file_ || !buffer_) return false;
  // fill_ still counts the old contents here, so base_ must move before the read: 0 and 512 give
  // 512.
  base_ += static_cast<int64_t>(fill_);
  fill_ = file_->read(buffer_.get(), size_);
  pos_ = 0;
  if (fill_ == 0) ended_ = true;
  return fill_ != 0;
}

size_t ByteReader::read(uint8_t* out, size_t n) {
  if (!file_) return 0;
  if (!buffer_) return file_->read(out, n);
  size_t done = 0;
  while (done < n) {
    if (pos_ == fill_ && !refill()) break;
    size_t k = std::min(n - done, fill_ - pos_);
    std::memcpy(out + done, buffer_.get() + pos_, k);
    pos_ += k;
    done += k;
  }
  return done;
}

size_t ByteReader::skip(size_t n) {
  if (!file_) return 0;
  if (!buffer_) {
    const int64_t from = file_->tell(), length = file_->length();
    // Limits the move to the bytes left, so the count returned never includes bytes past the end.
    const int64_t k =
        std::min<int64_t>(static_cast<int64_t>(n), std::max<int64_t>(0, length - from));
    return file_->seek(from + k) == from + k ? static_cast<size_t>(k) : 0;
  }
  size_t done = 0;
  while (done < n) {
    if (pos_ == fill_ && !refill()) break;
    const size_t k = std::min(n - done, fill_ - pos_);
    pos_ += k;
    done += k;
  }
  return done;
}

bool ByteReader::seek(int64_t offset) {
  if (!file_ || file_->seek(offset) != offset) return false;
  base_ = offset;
  fill_ = pos_ = 0;
  ended_ = false;
  return true;
}

void ByteReader::end() {
  buffer_.reset();
  file_ = nullptr;
  fill_ = pos_ = size_ = 0;
}
