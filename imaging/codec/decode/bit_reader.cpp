#include "imaging/codec/decode/bit_reader.h"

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

void BitReader::resynchronise() {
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
