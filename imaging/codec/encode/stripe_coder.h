// Stripes of a band's MCUs for coding on several threads. Each stripe runs its MCUs through the
// transform and the Huffman coder into a private buffer of unstuffed bits, in pieces that end
// where a restart marker or the end of a tile falls. Its DC predictions start from the last
// blocks of the MCU before it (transformed once more by the stripe itself), so that the encoder
// can splice the pieces in order into its own bit writer, which stuffs them, with the markers and
// tile ends between them, and get the bits of one thread.
// In: the band's segments, the stripe's range of MCUs, the restart state at the band's start.
// Out: the pieces. State: per stripe, its buffer and pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/base/status.h"
#include "imaging/codec/common/geometry.h"
#include "imaging/codec/encode/entropy_encode.h"
#include "imaging/codec/encode/mcu_batch.h"

// One segment of a band (an MCU row of a tile, or part of one).
struct BandSegment {
  SegmentRows rows;
  uint32_t first = 0;                         // band index of its first MCU
  SegmentStep next = SegmentStep::same_tile;  // next_tile or image_done: it ends its tile
};

// What the stripes of one encode share, constant during a band.
struct StripeSetup {
  const McuTransform* transform = nullptr;
  const McuCoding* coding = nullptr;
  uint16_t restart_interval = 0;
  // The band's start: MCUs to the next restart marker (0 for none), that marker's index, and
  // the DC predictions of the first stripe.
  uint16_t countdown = 0;
  uint8_t restart_index = 0;
  int16_t predictions[4] = {};

  // Before the band's MCU j: the countdown, and the markers written since the band's start.
  uint16_t countdown_at(uint32_t j) const;
  uint32_t markers_before(uint32_t j) const;
};

enum class PieceEnd : uint8_t { nothing, marker, tile_end };

struct StripePiece {
  size_t offset = 0;  // its first byte in the stripe's buffer
  uint64_t bits = 0;
  PieceEnd end = PieceEnd::nothing;
  uint8_t marker = 0;    // the marker code after it
  uint32_t segment = 0;  // the segment whose tile ends after it
};

class Stripe {
 public:
  // Codes the band's MCUs begin to end - 1 (band indices) of segments, through the batch of the
  // thread it runs on. no_memory when the buffer cannot grow.
  Status code(const StripeSetup& setup, const std::vector<BandSegment>& segments, uint32_t begin,
              uint32_t end, McuBatch& batch);
  const std::vector<StripePiece>& pieces() const { return pieces_; }
  const uint8_t* data() const { return buffer_.get(); }

 private:
  Status reserve(size_t more);
  void end_piece(PieceEnd end, uint8_t marker, uint32_t segment);

  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t piece_start_ = 0;
  BitWriter bits_;
  std::vector<StripePiece> pieces_;
  int16_t predictions_[4] = {};
};

// The segment of segments (in band order) that holds the band's MCU j.
size_t segment_of(const std::vector<BandSegment>& segments, uint32_t j);

// The DC predictions (one per component) that the band's MCU j (up to the MCU count, for the
// next band) is coded with: setup's for j = 0; 0 after the end of a tile or a restart marker;
// else the DC coefficients of the last block of each component of MCU j - 1, transformed once
// more through batch.
void predictions_before(const StripeSetup& setup, const std::vector<BandSegment>& segments,
                        uint32_t j, McuBatch& batch, int16_t* predictions);
