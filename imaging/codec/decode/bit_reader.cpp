/*
 * Feeds entropy-coded bytes into a 64-bit window across input runs, dropping stuffed zeros and
 * halting at a marker. fill() draws on data_byte(), and once that fails pad() tops the window up
 * with zeros and notes how many real bits precede them. A marker halts reading until pass_marker()
 * moves beyond it, whereas an exhausted input stays so until start() resets the reader.
 */
#include "imaging/codec/decode/bit_reader.h"

#include <algorithm>

void BitReader::start(InputSource& in, const uint8_t* data, uint32_t count) {
  *this = BitReader{};
  in_ = &in;
  p_ = data;
  end_ = data + count;
  resynchronise();
}

bool BitReader::next_run() {
  const uint8_t* data;
  uint32_t n;
  bool run_end;
  if (in_->next_run(data, n, run_end) != st::ok || n == 0) {
    exhausted_ = true;
    return false;
  }
  p_ = data;
  end_ = data + n;
  return true;
}

bool BitReader::data_byte(uint8_t& b) {
  if (marker_met_ || exhausted_) return false;
  if (pending_ff_) {
    pending_ff_ = false;
    b = 0xFF;
    return true;
  }
  uint8_t v;
  if (!byte(v)) return false;
  if (v != 0xFF) {
    b = v;
    return true;
  }
  uint8_t next;
  if (!byte(next)) return false;
  if (next == 0) {
    b = 0xFF;
    return true;
  }
  --p_;  // the cursor stays on the marker code
  marker_met_ = true;
  return false;
}

void BitReader::pad() {
  if (padded_) {  // zeros were there already: the bits consumed since came from them first
    check_zeros_consumed();
    // With 20 real bits and 12 consumed since, count_ is 52, so 20 - (64 - 52) leaves 8 real bits
    // before the count returns to 64.
    real_bits_ = std::max(real_bits_ - (64 - count_), 0);
  } else {
    padded_ = true;
    real_bits_ = count_;
    padded_for_ = marker_met_                ? Shortfall::at_marker
                  : in_ && in_->limit() == 0 ? Shortfall::at_limit
                                             : Shortfall::at_end;
  }
  count_ = 64;
}

void BitReader::check_zeros_consumed() {
  if (padded_ && shortfall_ == Shortfall::none && 64 - count_ > real_bits_)
    shortfall_ = padded_for_;
}

BitReader::Shortfall BitReader::shortfall() const {
  if (shortfall_ != Shortfall::none || !padded_ || 64 - count_ <= real_bits_) return shortfall_;
  return padded_for_;
}

int64_t BitReader::bits_ahead() const {
  const int window = padded_ ? std::max(real_bits_ - (64 - count_), 0) : count_;
  return window + 8 * (int64_t{end_ - p_} + (pending_ff_ ? 1 : 0));
}

void BitReader::resynchronise() {
  // Must run before padded_ is cleared, or a shortfall in the old window would go unrecorded.
  check_zeros_consumed();
  padded_ = false;
  marker_met_ = false;
  pending_ff_ = false;
  for (;;) {
    uint8_t b;
    if (p_ == end_ && !next_run()) break;
    if (*p_ != 0xFF) break;
    ++p_;
    if (!byte(b)) break;
    if (b == 0) {
      pending_ff_ = true;
      break;
    }
    // A marker: pass over it too and look again.
  }
  bits_ = 0;
  count_ = 0;
  fill();
}

void BitReader::pass_marker() {
  marker_met_ = false;
  uint8_t code;
  if (byte(code)) resynchronise();
}

bool BitReader::drop_to_marker() {
  // Fewer than 8 real bits left ahead of the marker do not count as dropped data.
  if (marker_met_) return padded_ && real_bits_ - (64 - count_) >= 8;
  if (padded_) return false;  // the data has ended
  int64_t dropped = count_ / 8 + (pending_ff_ ? 1 : 0);
  pending_ff_ = false;
  for (;;) {
    uint8_t v;
    if (!byte(v)) break;
    if (v != 0xFF) {
      ++dropped;
      continue;
    }
    do {
      // This break leaves only the inner loop; the exhausted_ test after it ends the outer one.
      if (!byte(v)) break;
    } while (v == 0xFF);
    if (exhausted_) break;
    if (v == 0) {  // a stuffed 0xFF, no marker
      dropped += 2;
      continue;
    }
    // Stepping back stays inside the run, since byte() has just advanced p_ within it.
    --p_;  // the cursor stays on the marker code
    marker_met_ = true;
    break;
  }
  bits_ = 0;
  count_ = 0;
  pad();
  return dropped > 0;
}
