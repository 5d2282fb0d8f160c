/*
 * Decides whether the next MCUs can be read in place or need the padded edge buffer, then converts
 * and quantises them. A caller covers a row by moving first on by the returned count.
 */
#include "imaging/codec/encode/mcu_batch.h"

#include <algorithm>
#include <cstddef>

uint32_t SegmentRows::whole(const McuConverter& c) const {
  // A segment short of a full MCU height has no whole MCU, however wide it is.
  if (row_count < c.mcu_height || columns <= 0) return 0;
  return std::min<uint32_t>(mcus, static_cast<uint32_t>(columns / c.mcu_width));
}

int McuBatch::transform(const McuTransform& t, const SegmentRows& segment, uint32_t first,
                        uint32_t count, bool masks) {
  const McuConverter& c = t.converter;
  const uint32_t whole = segment.whole(c);
  const size_t x = static_cast<size_t>(first) * c.mcu_width;
  const uint8_t* here[kMaxMcuRows];
  int n = 1;
  if (first < whole) {
    n = static_cast<int>(std::min<uint32_t>({count, whole - first, kMcus}));
    for (int k = 0; k < c.mcu_height; ++k) here[k] = segment.rows[k] + x * c.bytes_per_pixel;
    t.kernels.convert(c, here, n, blocks_);
  } else {
    // With 50 columns and MCUs 16 wide, MCU 3 starts at 48 and has 2 real columns; MCU 4 gets -14,
    // so its rows become null.
    const int cols = segment.columns - static_cast<int>(x);
    for (int k = 0; k < c.mcu_height; ++k)
      here[k] = (k < segment.row_count && cols > 0 && segment.rows[k])
                    ? segment.rows[k] + x * c.bytes_per_pixel
                    : nullptr;
    const uint8_t* mcu_rows[kMaxMcuRows];
    pad_edge_mcu(c, here, cols, segment.row_count, edge_, mcu_rows);
    t.kernels.convert(c, mcu_rows, 1, blocks_);
  }
  t.kernels.fdct_quantise(blocks_, n, t.tables, masks ? nonzero_ : nullptr);
  return n;
}
