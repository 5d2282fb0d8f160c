// The bit reader of the entropy-coded data: bits of the input source's runs, most significant
// first, with JPEG byte stuffing undone.
//
// In: the runs of an input source, starting with the run the caller hands to start(). Out: a
// window of the next 64 bits (at least 32 valid after refill()), which the entropy decoder takes
// into locals and gives back. A marker (0xFF followed by a
// non-zero byte) stops the data: the reader sets marker_met(), leaves its cursor on the marker's
// code byte and delivers zero bits from there on, as it does after the end of the data; it tells
// when such zeros were consumed, that is when the data held fewer bits than were decoded. State:
// the window, the cursor in the current run, the stuffing and marker flags, and where the zeros
// began.
#pragma once

#include <cstdint>
#include <cstring>

#include "imaging/codec/decode/input_source.h"

class BitReader {
 public:
  // Starts on a run of the input (the scan's first), then resynchronises.
  void start(InputSource& in, const uint8_t* data, uint32_t count);

  bool marker_met() const { return marker_met_; }

  // The window and the cursor, for a decoder that keeps them in locals over a run of codes: it
  // takes them, reads and consumes bits there (refill() before each code), and gives them back
  // before anything else uses the reader.
  struct Window {
    uint64_t bits;  // left-aligned
    int count;      // valid bits
    const uint8_t* p;
    const uint8_t* end;
  };
  Window take() const { return Window{bits_, count_, p_, end_}; }
  void give(const Window& w) { bits_ = w.bits, count_ = w.count, p_ = w.p, end_ = w.end; }
  // At least 32 valid bits in w (zeros after a marker or the end of the data): eight bytes
  // without a 0xFF here, the rest through the reader.
  void refill(Window& w);
  // At a marker: passes over its code byte and resynchronises behind it.
  void pass_marker();

  // Why zeros were consumed in place of bits the data did not hold, the first time it happened.
  enum class Shortfall { none, at_marker, at_end, at_limit };
  Shortfall shortfall() const;
  // The real bits not yet consumed of the window and the current run.
  int64_t bits_ahead() const;
  // The bytes of the current run not yet taken into the window (the cursor sits on a marker's
  // code byte when marker_met()).
  uint32_t unread_in_run() const { return static_cast<uint32_t>(end_ - p_); }

 private:
  void fill();
  // A new run of the input; false at the end of the data.
  [[nodiscard]] bool next_run();
  // The next byte of the runs; false at the end of the data.
  [[nodiscard]] bool byte(uint8_t& b) {
    if (p_ == end_ && !next_run()) return false;
    b = *p_++;
    return true;
  }
  // The next data byte, or false at a marker or the end.
  [[nodiscard]] bool data_byte(uint8_t& b);
  // Clears the flags, passes over markers at the cursor and refills the window.
  void resynchronise();
  // Fills the rest of the window with zeros (the data ended, or a marker stopped it), keeping
  // count of the real bits still ahead of them.
  void pad();
  // Notes a shortfall when more bits were consumed than the real ones ahead of the zeros.
  void check_zeros_consumed();

  InputSource* in_ = nullptr;
  uint64_t bits_ = 0;  // left-aligned
  int count_ = 0;      // valid bits
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool marker_met_ = false;
  bool exhausted_ = false;
  bool pending_ff_ = false;  // a 0xFF whose stuffing zero is passed; it is the next data byte
  // Zeros stand in the window behind real_bits_ real bits (as count_ stood when they began).
  bool padded_ = false;
  int real_bits_ = 0;
  Shortfall padded_for_ = Shortfall::none;
  Shortfall shortfall_ = Shortfall::none;
};

namespace bit_input {

// Eight bytes without a 0xFF into the window as whole bytes at once; false when one is 0xFF.
inline bool take_eight(uint64_t& bits, int& count, const uint8_t*& p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  const uint64_t inverted = ~w;
  if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0) return false;
  const int take = (64 - count) / 8;
  uint64_t incoming = __builtin_bswap64(w) >> count;
  const int kept = count + 8 * take;
  if (kept < 64) incoming &= ~(~0ull >> kept);
  bits |= incoming;
  count = kept;
  p += take;
  return true;
}

}  // namespace bit_input

inline void BitReader::refill(Window& w) {
  if (w.count >= 32) return;
  if (w.end - w.p >= 8 && !pending_ff_ && !marker_met_ &&
      bit_input::take_eight(w.bits, w.count, w.p))
    return;
  give(w);
  fill();
  w = take();
}

inline void BitReader::fill() {
  if (end_ - p_ >= 8 && !pending_ff_ && !marker_met_ && bit_input::take_eight(bits_, count_, p_))
    return;
  while (count_ <= 56) {
    uint8_t b = 0;
    if (p_ + 1 < end_ && p_[0] != 0xFF && !pending_ff_ && !marker_met_) {
      b = *p_++;
    } else if (!data_byte(b)) {
      pad();
      return;
    }
    bits_ |= uint64_t{b} << (56 - count_);
    count_ += 8;
  }
}
