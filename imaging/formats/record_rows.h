// The record-backed row source: the rows of a loaded image record for the compression engine.
//
// In: an image record that a reader loaded (any of 1, 4, 8, 16, 24 or 32 bits). Out: its rows,
// bottom row first, or top row first when the source is such or the driver asks so, whatever
// the record's orientation, as blue, green, red triplets (palette pictures through their
// palette, 5-5-5 pixels expanded), or one byte per pixel as stored for 8-bit grey records.
// Lines that lie in a block, a temporary file or the source file are read at their places, from
// several threads at once when the driver asks so: a run of lines in one read, 24-bit and grey
// lines straight into the rows, the others into a scratch block and converted from there.
// State: the first and the next line and the step, and a work line; the record stays the
// caller's, who frees its store.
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
  bool reads_rows_at() const override { return at_places_; }
  Status read_rows_at(uint32_t first, uint8_t* const* rows, uint32_t n) const override;
  Status skip_rows(uint32_t n) override;

 private:
  // The line of the d-th row delivered.
  int32_t line_of(uint32_t d) const { return first_line_ + step_ * static_cast<int32_t>(d); }
  Status read_stored_rows(uint32_t first, uint8_t* const* rows, uint32_t n) const;
  Status read_converted_rows(uint32_t first, uint8_t* const* rows, uint32_t n) const;
  void convert(const uint8_t* line, uint8_t* out, uint8_t* indices) const;

  ImageRecord& record_;
  bool own_top_first_;
  bool grey_ = false;
  int32_t next_line_ = 0;  // below 0 or at the height when done
  int32_t step_ = 1;       // -1 when the rows come from the last line down
  int32_t first_line_ = 0;
  bool at_places_ = false;  // the lines can be read at their places
  bool as_stored_ = false;  // a line's first bytes are its row (but for the order of red and blue)
  std::unique_ptr<uint8_t[]> work_;
  std::unique_ptr<uint8_t[]> indices_;
};
