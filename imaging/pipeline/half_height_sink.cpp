#include "imaging/pipeline/half_height_sink.h"

#include <cstring>

Status HalfHeightSink::start(const PictureFacts& facts) {
  pixel_bytes_ = facts.pixel_bytes;
  row_ = size_t{facts.width} * facts.pixel_bytes;
  pending_.assign(row_, 0);
  pair_.assign(2 * row_, 0);
  has_pending_ = false;
  return target_.start(facts);
}

void HalfHeightSink::mean(const uint8_t* a, const uint8_t* b, uint8_t* out) const {
  if (pixel_bytes_ == 2) {
    for (size_t i = 0; i + 1 < row_; i += 2) {
      const unsigned va = a[i] | a[i + 1] << 8, vb = b[i] | b[i + 1] << 8;
      unsigned v = 0;
      for (int shift : {0, 5, 10})
        v |= ((((va >> shift) & 31) + ((vb >> shift) & 31)) >> 1) << shift;
      out[i] = static_cast<uint8_t>(v), out[i + 1] = static_cast<uint8_t>(v >> 8);
    }
  } else {
    for (size_t i = 0; i < row_; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
  }
}

Status HalfHeightSink::write_rows(const uint8_t* rows, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* r = rows + k * row_;
    if (has_pending_) {
      std::memcpy(pair_.data(), pending_.data(), row_);
      mean(pending_.data(), r, pair_.data() + row_);
      SQZ_TRY(target_.write_rows(pair_.data(), 2));
    }
    std::memcpy(pending_.data(), r, row_);
    has_pending_ = true;
  }
  return st::ok;
}

Status HalfHeightSink::finish() {
  if (has_pending_) {
    std::memcpy(pair_.data(), pending_.data(), row_);
    std::memcpy(pair_.data() + row_, pending_.data(), row_);
    SQZ_TRY(target_.write_rows(pair_.data(), 2));
  }
  return target_.finish();
}
