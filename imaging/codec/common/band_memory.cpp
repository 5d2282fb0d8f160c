/*
 * Probes for free memory and lays a band's rows out in blocks sized by a budget, keeping a pointer
 * per row because separate blocks need not adjoin.
 */
#include "imaging/codec/common/band_memory.h"

#include <algorithm>

#include "imaging/base/allocate.h"
#include "imaging/platform/environment.h"

namespace {

constexpr uint32_t kProbeStep = 1024;

}  // namespace

uint32_t probe_free_memory(uint32_t start, uint32_t lowest, uint32_t reserve) {
  // Without the second bound, a lowest of 0 would let the unsigned size wrap around.
  for (uint32_t size = start; size >= lowest && size >= kProbeStep; size -= kProbeStep)
    if (platform::can_allocate(size)) return size > reserve ? size - reserve : 0;
  return 0;
}

Status BandRows::allocate(uint32_t rows, size_t row_bytes, uint32_t budget) {
  blocks_.clear();
  rows_.assign(rows, nullptr);
  row_bytes_ = row_bytes;
  uint32_t per_block =
      static_cast<uint32_t>(std::min<uint64_t>(budget / std::max<size_t>(row_bytes, 1), rows));
  single_rows_ = per_block <= 7;
  // Also lifts a quotient of 0, which would stall the loop below. A budget of 65536 with 3000-byte
  // rows gives 21, so 50 rows split into 21, 21 and 8.
  if (single_rows_) per_block = 1;
  for (uint32_t k = 0; k < rows; k += per_block) {
    uint32_t n = std::min(per_block, rows - k);
    blocks_.push_back(try_make_unique<uint8_t[]>(size_t{n} * row_bytes));
    if (!blocks_.back()) return st::row_buffers_failed;
    for (uint32_t i = 0; i < n; ++i) rows_[k + i] = blocks_.back().get() + size_t{i} * row_bytes;
  }
  return st::ok;
}

uint32_t BandRows::contiguous_from(uint32_t k, uint32_t n) const {
  // Row k counts itself, so the last row gives 1.
  uint32_t run = 1;
  while (k + run < n && rows_[k + run] == rows_[k] + size_t{run} * row_bytes_) ++run;
  return run;
}
