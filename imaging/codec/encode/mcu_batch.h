// The MCUs of one segment row through colour conversion, forward DCT and quantisation, a batch
// at a time: whole MCUs straight from the rows, an MCU that reaches past the real columns or rows
// through the edge MCU.
// In: the segment's rows and the encoder's constant set-up (converter, kernels, tables). Out: the
// quantised blocks (zig-zag order) of up to kMcus MCUs and their non-zero masks. State: the
// batch's buffers, one batch per thread.
#pragma once

#include <cstdint>

#include "imaging/codec/encode/colour_convert.h"
#include "imaging/codec/encode/encode_kernels.h"

inline constexpr int kMaxMcuBlocks = 6;  // 2 x 2 luminance blocks, Cb and Cr
inline constexpr int kMaxMcuRows = 16;

// What turns an MCU of pixels into quantised blocks; constant for one encode.
struct McuTransform {
  McuConverter converter;
  EncodeKernels kernels{};
  McuQuantTables tables{};
};

// One MCU row of a segment: rows[k] points at its first pixel in row k (k < row_count); columns
// of it are real pixels.
struct SegmentRows {
  const uint8_t* rows[kMaxMcuRows] = {};
  uint32_t mcus = 0;
  int columns = 0;
  int row_count = 0;
  // The MCUs that lie wholly inside the real columns and rows.
  uint32_t whole(const McuConverter& c) const;
};

class McuBatch {
 public:
  static constexpr int kMcus = 16;

  // Converts, transforms and quantises MCUs of the segment from first on: a batch of whole MCUs
  // (at most count), or the one edge MCU at first. Returns how many. With masks the non-zero
  // masks are made too.
  int transform(const McuTransform& t, const SegmentRows& segment, uint32_t first, uint32_t count,
                bool masks);
  const int16_t* blocks() const { return blocks_; }
  const uint64_t* nonzero() const { return nonzero_; }

 private:
  alignas(32) int16_t blocks_[kMcus * kMaxMcuBlocks * 64] = {};
  uint64_t nonzero_[kMcus * kMaxMcuBlocks] = {};
  uint8_t edge_[32 * kMaxMcuRows * 4] = {};
};
