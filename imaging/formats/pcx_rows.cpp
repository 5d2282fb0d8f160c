#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/run_length.h"

namespace {

// Coded bytes read at a time: by the walk through the file, and at most by each block of lines.
constexpr size_t kBlockBytes = 256 * 1024;
// Lines decoded per block of rows that one call asks for: their coded bytes are read together.
constexpr uint32_t kLinesAtOnce = 64;
// Bytes past the end of a buffer of coded bytes or of a line, which the decoder may read or write.
constexpr size_t kSlack = 8;

// A line start as it is kept: the coded offset above 14 bits of a run that goes on into the line
// (6 bits of count, 8 of value).
uint64_t pack_start(uint64_t at, uint32_t remaining, uint8_t value) {
  return at << 14 | uint64_t{remaining} << 8 | value;
}

// The PCX run-length decoder over coded bytes read at their places, a block at a time, into a
// buffer of its caller's (kSlack bytes longer than its size): from a line start on, up to a coded
// offset it must not pass. It decodes as PcxRunDecoder does (a run header whose value byte lies
// past the end is taken, and decoding stops there), and counts bytes without writing them when
// given no output.
class PlacedRunDecoder {
 public:
  PlacedRunDecoder(const platform::File& file, uint8_t* buffer, size_t size, uint64_t end)
      : file_(file), buffer_(buffer), size_(size), end_(end) {}
  void resume(uint64_t start) {
    at_ = start >> 14;
    remaining_ = static_cast<uint32_t>((start >> 8) & 0x3Fu);
    value_ = static_cast<uint8_t>(start);
    pos_ = fill_ = 0;
  }
  uint64_t mark() const { return pack_start(at_ + pos_, remaining_, value_); }
  // Decodes n bytes into out, which holds kSlack bytes more (none written without out); returns
  // the bytes produced, fewer only where the coded bytes end.
  size_t decode(uint8_t* out, size_t n);
  // A read came short of the bytes the file had when it was measured.
  bool read_failed() const { return read_failed_; }

 private:
  // Reads the bytes from the next one on; false at the end.
  [[nodiscard]] bool refill();
  template <bool kWrite>
  size_t take(uint8_t* out, size_t n, size_t most);
  size_t pass_windows(uint8_t* out, size_t n);

  const platform::File& file_;
  uint8_t* buffer_;
  size_t size_;
  uint64_t end_;
  uint64_t at_ = 0;            // the coded offset of the buffer's first byte
  size_t pos_ = 0, fill_ = 0;  // the next byte and the bytes held
  uint32_t remaining_ = 0;     // bytes left of the current run
  uint8_t value_ = 0;
  bool read_failed_ = false;
};

bool PlacedRunDecoder::refill() {
  at_ += pos_;
  pos_ = fill_ = 0;
  if (at_ >= end_) return false;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size_, end_ - at_));
  const platform::File::Piece piece{buffer_, want};
  fill_ = file_.read_at(&piece, 1, static_cast<int64_t>(kPcxHeaderSize + at_));
  if (fill_ < want) read_failed_ = true;
  return fill_ > 0;
}

// Bit j set where byte j of the 64 at in is 0xC0 or more (could start a run).
uint64_t high_bytes(const uint8_t* in) {
  uint64_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    const uint64_t w = get_le32(in + 8 * k) | uint64_t{get_le32(in + 8 * k + 4)} << 32;
    const uint64_t tops = (w & (w << 1)) & 0x8080808080808080u;
    mask |= ((tops >> 7) * 0x0102040810204080u) >> 56 << (8 * k);
  }
  return mask;
}

// 64 coded bytes from a code's start on, as codes: in a stretch of bytes of 0xC0 or more that
// follows a code's end, the run headers are the first and every second one after it (the others
// are their values). A header in the last byte is left out of the window, for the next one.
struct CodeWindow {
  uint64_t headers = 0;
  size_t length = 64;      // the coded bytes the window takes
  size_t total = 0;        // the bytes they decode to
  bool short_runs = true;  // every run of the window is 1 to 8 bytes long
};

CodeWindow code_window(const uint8_t* in) {
  constexpr uint64_t kEven = 0x5555555555555555u;
  CodeWindow w;
  const uint64_t high = high_bytes(in);
  const uint64_t starts = high & ~(high << 1);
  const uint64_t from_even = high & ~(high + (starts & kEven));
  w.headers = (from_even & kEven) | (high & ~from_even & ~kEven);
  if (w.headers >> 63) {
    w.headers &= ~uint64_t{0} >> 1;
    w.length = 63;
  }
  // Every byte a literal, but for each header and its value, which give the run's count.
  w.total = w.length;
  for (uint64_t h = w.headers; h; h &= h - 1) {
    const unsigned count = in[std::countr_zero(h)] & 0x3Fu;
    w.total += size_t{count} - 2u;  // modulo: a count below 2 takes away
    w.short_runs &= count - 1u < 8u;
  }
  return w;
}

// Copies n bytes in pieces of 8, up to 7 bytes more of both: what lies past n is written over
// later or falls in the slack.
void copy_in_eights(uint8_t* out, const uint8_t* in, size_t n) {
  for (size_t k = 0; k < n; k += 8) std::memcpy(out + k, in + k, 8);
}

// Passes over codes a window at a time while the buffer holds 64 bytes and they decode to fewer
// than the n bytes left, writing them into out when given (then only windows of short runs);
// returns the bytes decoded. Literal stretches are copied 8 bytes at a time and runs written as
// 8 bytes, which those after them overwrite: out must hold kSlack bytes past n. Decoding must
// stand between two codes, no run going on.
size_t PlacedRunDecoder::pass_windows(uint8_t* out, size_t n) {
  size_t done = 0;
  while (fill_ - pos_ >= 64) {
    const uint8_t* in = buffer_ + pos_;
    const CodeWindow w = code_window(in);
    if (done + w.total >= n || (out && !w.short_runs)) break;
    if (out) {
      size_t j = 0;  // the next coded byte
      for (uint64_t h = w.headers; h; h &= h - 1) {
        const size_t at = static_cast<size_t>(std::countr_zero(h));
        copy_in_eights(out + done, in + j, at - j);
        done += at - j;
        const uint64_t eight = in[at + 1] * uint64_t{0x0101010101010101u};
        std::memcpy(out + done, &eight, 8);
        done += in[at] & 0x3Fu;
        j = at + 2;
      }
      copy_in_eights(out + done, in + j, w.length - j);
      done += w.length - j;
    } else {
      done += w.total;
    }
    pos_ += w.length;
  }
  return done;
}

// Decodes codes one at a time from the next most coded bytes of the buffer while two bytes or
// more are left of them (a run's header and value), up to n bytes (counted only without kWrite);
// a run that n cuts keeps the rest of its count.
template <bool kWrite>
size_t PlacedRunDecoder::take(uint8_t* out, size_t n, size_t most) {
  const uint8_t* in = buffer_ + pos_;
  const size_t held = std::min(most, fill_ - pos_);
  size_t i = 0, done = 0;
  while (done < n && i + 1 < held) {
    const uint8_t b = in[i];
    const bool run = b >= 0xC0;
    const uint8_t v = run ? in[i + 1] : b;
    const uint32_t count = run ? b & 0x3Fu : 1u;
    i += run ? 2 : 1;
    if (count == 1) {
      if constexpr (kWrite) out[done] = v;
      ++done;
      continue;
    }
    const size_t k = std::min<size_t>(count, n - done);
    if constexpr (kWrite) std::memset(out + done, v, k);
    done += k;
    if (k < count) {
      remaining_ = count - static_cast<uint32_t>(k);
      value_ = v;
    }
  }
  pos_ += i;
  return done;
}

size_t PlacedRunDecoder::decode(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (remaining_ > 0) {
      const size_t k = std::min<size_t>(remaining_, n - done);
      if (out) std::memset(out + done, value_, k);
      done += k;
      remaining_ -= static_cast<uint32_t>(k);
      continue;
    }
    if (pos_ == fill_ && !refill()) break;
    if (fill_ - pos_ >= 2) {
      // Windows of codes while they lie within the n bytes, then the codes of one window.
      done += pass_windows(out ? out + done : nullptr, n - done);
      done += out ? take<true>(out + done, n - done, 64) : take<false>(nullptr, n - done, 64);
      continue;
    }
    // The buffer's last byte.
    const uint8_t b = buffer_[pos_];
    if (b < 0xC0) {
      if (out) out[done] = b;
      ++done;
      ++pos_;
      continue;
    }
    if (at_ + fill_ >= end_) {
      ++pos_;  // the last coded byte: a run without its value
      break;
    }
    // The value lies past the buffer: read again from the header.
    if (!refill() || fill_ < 2) {
      read_failed_ = true;
      break;
    }
  }
  return done;
}

}  // namespace

Status PcxFileRows::open() {
  opened_ = false;
  if (path_.empty()) return st::no_file_name;
  if (!file_.is_open()) file_ = platform::File::open_read(path_);
  if (!file_.is_open() || file_.seek(0) != 0) return st::cannot_open;
  uint8_t palette[768];
  SQZ_TRY(read_pcx_layout(file_, layout_, palette));
  if (layout_.record_bits < 8) return st::too_few_bits;
  for (int i = 0; i < 256; ++i) {
    colours_[3 * i] = palette[3 * i + 2];
    colours_[3 * i + 1] = palette[3 * i + 1];
    colours_[3 * i + 2] = palette[3 * i];
  }
  SQZ_TRY(find_line_starts());
  opened_ = true;
  return st::ok;
}

// One walk through the coded data, each line's bytes counted, not kept. Lines past the end of
// the data start there, with nothing to decode.
Status PcxFileRows::find_line_starts() {
  const uint32_t height = layout_.height;
  const size_t line_bytes = size_t{layout_.plane_bytes} * layout_.planes;
  auto starts = try_make_unique<uint64_t[]>(size_t{height} + 1);
  auto buffer = try_make_unique<uint8_t[]>(kBlockBytes + kSlack);
  if (!starts || !buffer) return st::no_memory;
  PlacedRunDecoder decoder(file_, buffer.get(), kBlockBytes, layout_.coded);
  decoder.resume(0);
  uint32_t y = 0;
  for (; y < height; ++y) {
    starts[y] = decoder.mark();
    if (decoder.decode(nullptr, line_bytes) < line_bytes) break;
  }
  whole_lines_ = y;
  if (y < height) {
    if (damage_) damage_->note(kPcxDataEndsEarly);
    for (uint32_t k = y + 1; k <= height; ++k) starts[k] = pack_start(layout_.coded, 0, 0);
  } else {
    starts[height] = decoder.mark();
  }
  line_starts_ = std::move(starts);
  return st::ok;
}

Status PcxFileRows::start(SourceFacts& facts, RowOrder order) {
  if (!opened_) SQZ_TRY(open());
  top_first_ = order == RowOrder::top_first;
  delivered_ = 0;
  facts = SourceFacts{};
  facts.width = layout_.width;
  facts.height = layout_.height;
  facts.depth = 24;
  facts.top_down = top_first_;
  facts.descriptor = top_first_ ? 0x20 : 0;
  return st::ok;
}

Status PcxFileRows::read_rows(uint8_t* rows, uint32_t n) {
  const size_t row_bytes = size_t{layout_.width} * 3;
  uint8_t* places[kLinesAtOnce];
  for (uint32_t k = 0; k < n; k += kLinesAtOnce) {
    const uint32_t m = std::min(kLinesAtOnce, n - k);
    for (uint32_t i = 0; i < m; ++i) places[i] = rows + (k + i) * row_bytes;
    SQZ_TRY(read_rows_at(delivered_ + k, places, m));
  }
  delivered_ += n;
  return st::ok;
}

Status PcxFileRows::skip_rows(uint32_t n) {
  if (!opened_) return st::failed;
  delivered_ += n;
  return st::ok;
}

// Rows delivered from the first-th on are the lines from the top down, or from the bottom up:
// either way a run of lines, decoded from the top one of them down in blocks.
Status PcxFileRows::read_rows_at(uint32_t first, uint8_t* const* rows, uint32_t n) const {
  if (!opened_) return st::failed;
  if (n == 0) return st::ok;
  if (uint64_t{first} + n > layout_.height) return st::short_read;
  for (uint32_t k = 0; k < n; k += kLinesAtOnce) {
    const uint32_t m = std::min(kLinesAtOnce, n - k);
    const uint32_t top = top_first_ ? first + k : layout_.height - (first + k) - m;
    SQZ_TRY(decode_lines(top, m, rows + k, !top_first_));
  }
  return st::ok;
}

// Lines top to top + n - 1 into rows[0] to rows[n - 1], or in reverse: their coded bytes read in
// blocks, each line decoded into a line of planes and converted from there.
Status PcxFileRows::decode_lines(uint32_t top, uint32_t n, uint8_t* const* rows,
                                 bool reversed) const {
  const size_t line_bytes = size_t{layout_.plane_bytes} * layout_.planes;
  const uint64_t from = line_starts_[top] >> 14, to = line_starts_[top + n] >> 14;
  const size_t block = static_cast<size_t>(std::clamp<uint64_t>(to - from, 2, kBlockBytes));
  auto buffer = try_make_unique<uint8_t[]>(block + kSlack);
  auto planes = try_make_unique<uint8_t[]>(line_bytes + kSlack);
  if (!buffer || !planes) return st::no_memory;
  PlacedRunDecoder decoder(file_, buffer.get(), block, to);
  decoder.resume(line_starts_[top]);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t y = top + i;
    const size_t got = y <= whole_lines_ ? decoder.decode(planes.get(), line_bytes) : 0;
    if (got < line_bytes && (y < whole_lines_ || decoder.read_failed())) return st::short_read;
    std::memset(planes.get() + got, 0, line_bytes - got);
    to_row(planes.get(), rows[reversed ? n - 1 - i : i]);
  }
  return st::ok;
}

// A decoded line of planes as a row of blue, green, red.
void PcxFileRows::to_row(const uint8_t* planes, uint8_t* row) const {
  const uint32_t w = layout_.width;
  if (layout_.colour_planes) {
    const uint8_t *red = planes, *green = planes + layout_.plane_bytes,
                  *blue = planes + 2 * size_t{layout_.plane_bytes};
    for (uint32_t x = 0; x < w; ++x, row += 3) {
      row[0] = blue[x];
      row[1] = green[x];
      row[2] = red[x];
    }
    return;
  }
  for (uint32_t x = 0; x < w; ++x, row += 3) std::memcpy(row, colours_ + 3 * planes[x], 3);
}
