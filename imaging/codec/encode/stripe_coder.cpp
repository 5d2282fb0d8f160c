/*
 * Codes a range of a band's MCUs into a private buffer that grows as needed. code() derives the DC
 * predictions and the restart countdown at its first MCU from the shared setup, so no stripe waits
 * for the one before it. Each batch is then transformed, cut at restart markers and Huffman coded,
 * with reserve() called ahead of the coder and end_piece() recording each cut.
 * predictions_before() may overwrite the batch's blocks, so it runs before the loop fills them.
 */
#include "imaging/codec/encode/stripe_coder.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/allocate.h"

namespace {

// Room a run of MCUs may need beyond their blocks' margins: the pending bits and a padding byte.
constexpr size_t kPieceSlack = 64;
constexpr size_t kFirstCapacity = 64 * 1024;

}  // namespace

uint16_t StripeSetup::countdown_at(uint32_t j) const {
  if (restart_interval == 0) return 0;
  if (j < countdown) return static_cast<uint16_t>(countdown - j);
  // With an interval of 4 and a band countdown of 3, MCUs 0 to 6 give 3, 2, 1, 4, 3, 2, 1. The
  // result is 0 only when restarts are off.
  return static_cast<uint16_t>(restart_interval - (j - countdown) % restart_interval);
}

uint32_t StripeSetup::markers_before(uint32_t j) const {
  if (restart_interval == 0 || j < countdown) return 0;
  // With the same numbers, MCU 3 has one marker before it and MCU 7 has two.
  return (j - countdown) / restart_interval + 1;
}

size_t segment_of(const std::vector<BandSegment>& segments, uint32_t j) {
  const auto after = std::upper_bound(segments.begin(), segments.end(), j,
                                      [](uint32_t m, const BandSegment& s) { return m < s.first; });
  // The search finds the first segment that starts after j, so the one before it holds j. This
  // needs segments sorted by first, with the first of them starting at or before j.
  return static_cast<size_t>(after - segments.begin()) - 1;
}

Status Stripe::code(const StripeSetup& setup, const std::vector<BandSegment>& segments,
                    uint32_t begin, uint32_t end, McuBatch& batch) {
  pieces_.clear();
  piece_start_ = 0;
  bits_ = BitWriter{};
  bits_.out = buffer_.get();
  // reserve() measures the used bytes from bits_.out, so that pointer must be set to the buffer
  // first.
  SQZ_TRY(reserve(kPieceSlack));
  predictions_before(setup, segments, begin, batch, predictions_);
  const McuCoding& coding = *setup.coding;
  const size_t bound = static_cast<size_t>(kBlockMargin) * coding.blocks;
  uint16_t countdown = setup.countdown_at(begin);
  uint32_t index = setup.restart_index + setup.markers_before(begin);
  for (size_t s = segment_of(segments, begin); s < segments.size() && segments[s].first < end;
       ++s) {
    const BandSegment& seg = segments[s];
    const uint32_t from = std::max(begin, seg.first) - seg.first;
    const uint32_t to = std::min(end, seg.first + seg.rows.mcus) - seg.first;
    for (uint32_t m = from; m < to;) {
      const int n = batch.transform(*setup.transform, seg.rows, m, to - m, true);
      const int16_t* blocks = batch.blocks();
      const uint64_t* nonzero = batch.nonzero();
      for (int left = n; left > 0;) {
        // A run stops at the next restart marker, so one batch may be coded in several runs.
        const int k = countdown != 0 ? std::min<int>(left, countdown) : left;
        SQZ_TRY(reserve(bound * k + kPieceSlack));
        if (setup.transform->kernels.bit_manipulation)
          encode_mcus_unstuffed_bmi(bits_, blocks, nonzero, k, coding, predictions_);
        else
          encode_mcus_unstuffed(bits_, blocks, nonzero, k, coding, predictions_);
        blocks += 64 * coding.blocks * k;
        nonzero += coding.blocks * k;
        left -= k;
        // The countdown runs on across segments and tiles; only a marker reloads it.
        if (countdown != 0 && (countdown = static_cast<uint16_t>(countdown - k)) == 0) {
          // Marker codes cycle through 0xD0 to 0xD7; index 9 gives 0xD1.
          end_piece(PieceEnd::marker, static_cast<uint8_t>(0xD0 + index % 8), 0);
          ++index;
          countdown = setup.restart_interval;
          std::fill(std::begin(predictions_), std::end(predictions_), 0);
        }
      }
      m += static_cast<uint32_t>(n);
    }
    // The tile end is recorded only by the stripe that codes the segment's last MCU, so a tile
    // shared by two stripes ends once.
    if (seg.next != SegmentStep::same_tile && seg.first + seg.rows.mcus <= end) {
      end_piece(PieceEnd::tile_end, 0, static_cast<uint32_t>(s));
      std::fill(std::begin(predictions_), std::end(predictions_), 0);
    }
  }
  end_piece(PieceEnd::nothing, 0, 0);
  return st::ok;
}

void predictions_before(const StripeSetup& setup, const std::vector<BandSegment>& segments,
                        uint32_t j, McuBatch& batch, int16_t* predictions) {
  if (j == 0) {
    std::copy(std::begin(setup.predictions), std::end(setup.predictions), predictions);
    return;
  }
  std::fill(predictions, predictions + 4, 0);
  const uint32_t before = j - 1;
  const BandSegment& seg = segments[segment_of(segments, before)];
  if (seg.next != SegmentStep::same_tile && before == seg.first + seg.rows.mcus - 1) return;
  // A countdown of 1 before an MCU means that a marker follows it, and a marker resets the
  // predictions.
  if (setup.restart_interval != 0 && setup.countdown_at(before) == 1) return;
  batch.transform(*setup.transform, seg.rows, before - seg.first, 1, false);
  // Later blocks of a component overwrite earlier ones, so its last block's DC value remains. The
  // DC value comes first in each block of 64.
  for (int b = 0; b < setup.coding->blocks; ++b)
    predictions[setup.coding->component[b]] = batch.blocks()[64 * b];
}

Status Stripe::reserve(size_t more) {
  const size_t used = static_cast<size_t>(bits_.out - buffer_.get());
  if (capacity_ - used >= more) return st::ok;
  // Doubling keeps the number of copies low as the stripe grows.
  const size_t capacity = std::max({2 * capacity_, used + more, kFirstCapacity});
  // Most of the room the coder is given for the worst case is never written.
  std::unique_ptr<uint8_t[]> grown = try_make_unique_for_overwrite<uint8_t[]>(capacity);
  if (!grown) return st::no_memory;
  if (used) std::memcpy(grown.get(), buffer_.get(), used);
  buffer_ = std::move(grown);
  capacity_ = capacity;
  // The bit writer still points into the freed buffer, so it is moved to the same offset in the
  // new one.
  bits_.out = buffer_.get() + used;
  return st::ok;
}

void Stripe::end_piece(PieceEnd end, uint8_t marker, uint32_t segment) {
  StripePiece p;
  p.offset = piece_start_;
  // The length is taken before the flush, so it counts only coded bits: 5 whole bytes and 3
  // pending bits give 43.
  p.bits = static_cast<uint64_t>(bits_.out - buffer_.get() - piece_start_) * 8 + bits_.pending();
  p.end = end;
  p.marker = marker;
  p.segment = segment;
  bits_.flush_unstuffed();
  // The next piece starts on a fresh byte, after whatever the flush wrote.
  piece_start_ = static_cast<size_t>(bits_.out - buffer_.get());
  pieces_.push_back(p);
}
