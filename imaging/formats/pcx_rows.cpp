#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/base/allocate.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/run_length.h"

namespace {

// Coded bytes read at a time: by the walk through the file, and at most by each block of lines.
constexpr size_t kBlockBytes = 256 * 1024;
// Lines decoded per block of rows that one call asks for: their coded bytes are read together.
constexpr uint32_t kLinesAtOnce = 64;

// A line start as it is kept: the coded offset above 14 bits of a run that goes on into the line
// (6 bits of count, 8 of value).
uint64_t pack_start(uint64_t at, uint32_t remaining, uint8_t value) {
  return at << 14 | uint64_t{remaining} << 8 | value;
}

// The PCX run-length decoder over coded bytes read at their places, a block at a time, into a
// buffer of its caller's: from a line start on, up to a coded offset it must not pass. It
// decodes as PcxRunDecoder does (a run header whose value byte lies past the end is taken, and
// decoding stops there), and counts bytes without writing them when given no output.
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
  // Decodes n bytes into out (none written without out); returns the bytes produced, fewer only
  // where the coded bytes end.
  size_t decode(uint8_t* out, size_t n);
  // A read came short of the bytes the file had when it was measured.
  bool read_failed() const { return read_failed_; }

 private:
  // Reads the bytes from the next one on; false at the end.
  [[nodiscard]] bool refill();
  size_t take_literals(uint8_t* out, size_t n);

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

// The literal bytes from the next one on, up to n of them, eight at a time while none of them
// starts a run (has both top bits set); returns their number.
size_t PlacedRunDecoder::take_literals(uint8_t* out, size_t n) {
  const uint8_t* in = buffer_ + pos_;
  const size_t most = std::min(n, fill_ - pos_);
  size_t i = 0;
  for (; i + 8 <= most; i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    if ((w & (w << 1)) & 0x8080808080808080u) break;
  }
  while (i < most && in[i] < 0xC0) ++i;
  if (out) std::memcpy(out, in, i);
  pos_ += i;
  return i;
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
    done += take_literals(out ? out + done : nullptr, n - done);
    if (done == n || pos_ == fill_) continue;
    // A run: its header here, its value in the next byte.
    if (pos_ + 1 == fill_) {
      if (at_ + fill_ >= end_) {
        ++pos_;  // the last coded byte: a run without its value
        break;
      }
      // The value lies past the buffer: read again from the header.
      if (!refill() || fill_ < 2) {
        read_failed_ = true;
        break;
      }
      continue;
    }
    remaining_ = buffer_[pos_] & 0x3Fu;
    value_ = buffer_[pos_ + 1];
    pos_ += 2;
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
  auto buffer = try_make_unique<uint8_t[]>(kBlockBytes);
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
  auto buffer = try_make_unique<uint8_t[]>(block);
  auto planes = try_make_unique<uint8_t[]>(line_bytes);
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
