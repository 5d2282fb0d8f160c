#include "imaging/formats/byte_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

bool ByteReader::start(platform::File& file, size_t largest, size_t smallest, bool halve) {
  file_ = &file;
  fill_ = pos_ = 0;
  ended_ = false;
  buffer_.reset();
  size_ = 0;
  for (size_t size = largest; size >= smallest && size > 0;
       size = halve ? size / 2 : size - std::min<size_t>(size, 1024)) {
    buffer_.reset(new (std::nothrow) uint8_t[size]);
    if (buffer_) {
      size_ = size;
      return true;
    }
  }
  return false;
}

bool ByteReader::refill() {
  if (ended_ || !file_ || !buffer_) return false;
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

void ByteReader::end() {
  buffer_.reset();
  file_ = nullptr;
  fill_ = pos_ = size_ = 0;
}
