// The record-backed row source: the rows of a loaded image record for the compression engine.
//
// In: an image record that a reader loaded (any of 1, 4, 8, 16, 24 or 32 bits). Out: its rows,
// bottom row first, or top row first when the source is such or the driver asks so, whatever
// the record's orientation, as blue, green, red triplets (palette pictures through their
// palette, 5-5-5 pixels expanded), or one byte per pixel as stored for 8-bit grey records.
// State: the next line and the step, and a work line; the record stays the caller's, who frees
// its store.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/formats/row_io.h"
#include "imaging/store/image_record.h"

class RecordRows final : public RowSource {
 public:
  // top_first: the source's own order is the top row first (a TIFF picture's), not the bottom
  // row first.
  explicit RecordRows(ImageRecord& record, bool top_first = false)
      : record_(record), own_top_first_(top_first) {}

  Status start(SourceFacts& facts, RowOrder order) override;
  // short_read when the record has no more lines, a line cannot be read, or the depth is not
  // one the rows can be made from.
  Status read_rows(uint8_t* rows, uint32_t n) override;

 private:
  void convert(const uint8_t* line, uint8_t* out) const;

  ImageRecord& record_;
  bool own_top_first_;
  bool grey_ = false;
  int32_t next_line_ = 0;  // below 0 or at the height when done
  int32_t step_ = 1;       // -1 when the rows come from the last line down
  std::unique_ptr<uint8_t[]> work_;
  std::unique_ptr<uint8_t[]> indices_;
};
