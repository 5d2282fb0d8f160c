// The rows of a ZUNT half-height file doubled on their way to the real sink: decoded row k gives
// output rows 2k (the row itself) and 2k + 1 (the mean of rows k and k + 1, byte by byte, or per
// 5-bit channel for 16-bit pixels); the last output row repeats the last decoded row.
//
// In: the decoded rows, in decode order. Out: twice as many rows to the sink it wraps, two at a
// time. State: the last decoded row, held until the next one (or finish()) is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/formats/row_io.h"

class HalfHeightSink final : public RowSink {
 public:
  explicit HalfHeightSink(RowSink& target) : target_(target) {}
  // facts.height is the output height (twice the rows decoded); the target gets the same facts.
  Status start(const PictureFacts& facts) override;
  Status write_rows(const uint8_t* rows, uint32_t n) override;
  // The last pair, then the target's finish().
  Status finish() override;

 private:
  void mean(const uint8_t* a, const uint8_t* b, uint8_t* out) const;

  RowSink& target_;
  int pixel_bytes_ = 3;
  size_t row_ = 0;
  std::vector<uint8_t> pending_;  // the last decoded row
  std::vector<uint8_t> pair_;     // two output rows
  bool has_pending_ = false;
};
