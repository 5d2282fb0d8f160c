// The record-backed row source: the rows of a loaded image record for the compression engine.
//
// In: an image record that a reader loaded (any of 1, 4, 8, 16, 24 or 32 bits). Out: its rows,
// bottom row first whatever the record's orientation, as blue, green, red triplets (palette
// pictures through their palette, 5-5-5 pixels expanded), or one byte per pixel as stored for
// 8-bit grey records. State: the next line and the step, and a work line; the record stays the
// caller's, who frees its store.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/formats/row_io.h"
#include "imaging/store/image_record.h"

class RecordRows final : public RowSource {
 public:
  // top_down: the row order the compressed file declares (its descriptor and stamp).
  explicit RecordRows(ImageRecord& record, bool top_down = false)
      : record_(record), top_down_(top_down) {}

  Status start(SourceFacts& facts) override;
  // short_read when the record has no more lines, a line cannot be read, or the depth is not
  // one the rows can be made from.
  Status read_rows(uint8_t* rows, uint32_t n) override;

 private:
  void convert(const uint8_t* line, uint8_t* out) const;

  ImageRecord& record_;
  bool top_down_;
  bool grey_ = false;
  int32_t next_line_ = 0;  // below 0 or at the height when done
  int32_t step_ = 1;       // -1 for records whose line 0 is the top line
  std::unique_ptr<uint8_t[]> work_;
  std::unique_ptr<uint8_t[]> indices_;
};
