// The memory both drivers plan with: what the platform could allocate now, and the row buffers
// of one band.
//
// The probe looks for the largest block, from a start size down in steps of 1 KB, that could be
// allocated now, and keeps a reserve for everything else. BandRows are the rows of one band:
// blocks of contiguous rows as large as the budget allows (so that the drivers read and write
// many rows at once), or one allocation per row when a block would hold fewer than 8 rows.
// State: per band buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/base/status.h"

// The largest size from start down to lowest (in steps of 1,024 bytes) that could be allocated,
// less the reserve; 0 when none could, or when it would not cover the reserve.
uint32_t probe_free_memory(uint32_t start, uint32_t lowest, uint32_t reserve);

class BandRows {
 public:
  // Rows of row_bytes each, zero-filled; row_buffers_failed when a block cannot be had.
  Status allocate(uint32_t rows, size_t row_bytes, uint32_t budget);
  uint8_t* const* rows() const { return rows_.data(); }
  uint8_t* row(uint32_t k) const { return rows_[k]; }
  bool single_rows() const { return single_rows_; }
  // How many rows from k on (at most n - k) follow one another in memory.
  uint32_t contiguous_from(uint32_t k, uint32_t n) const;

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<uint8_t*> rows_;
  size_t row_bytes_ = 0;
  bool single_rows_ = false;
};
