#include "imaging/formats/record_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/pixels.h"
#include "imaging/store/image_store.h"

namespace {

// A depth the rows can be made from, in a record whose lines hold them.
bool deliverable(const ImageRecord& r) {
  const uint16_t bits = r.bits_per_pixel;
  // convert indexes a line by width and depth alone, so a line length that disagrees with them is
  // refused.
  return (bits == 32 || bits == 24 || bits == 16 || bits == 8 || bits == 4 || bits == 1) &&
         r.bytes_per_line == rounded_line_bytes(r.width, bits);
}

// Rows read at places at once, and the bytes a scratch block for converted lines may take.
constexpr uint32_t kLinesAtOnce = 32;
constexpr uint32_t kScratchBytes = 256 * 1024;
constexpr uint32_t kMaxPadding = 16;  // of a stored line after its row, read into a scrap

// Swaps the first and third byte of each of the w 3-byte pixels of a row: four pixels at a time
// in an 8-byte and a 4-byte word where the row holds them.
void swap_red_blue(uint8_t* p, uint32_t w) {
  uint32_t x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 4 <= w; x += 4, p += 12) {
      uint64_t a;  // bytes 0 to 7: pixels 0 and 1, and two bytes of pixel 2
      uint32_t b;  // bytes 8 to 11: the last byte of pixel 2, and pixel 3
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 4);
      const uint64_t na = (a & 0xFF0000FF0000FF00u) | ((a >> 16) & 0x00000000FF0000FFu) |
                          ((a << 16) & 0x0000FF0000FF0000u) | (uint64_t{b & 0xFFu} << 48);
      const uint32_t nb = (b & 0x00FF0000u) | static_cast<uint32_t>((a >> 48) & 0xFFu) |
                          ((b >> 16) & 0x0000FF00u) | ((b << 16) & 0xFF000000u);
      std::memcpy(p, &na, 8);
      std::memcpy(p + 8, &nb, 4);
    }
  }
  for (; x < w; ++x, p += 3) std::swap(p[0], p[2]);
}

}  // namespace

Status RecordRows::start(SourceFacts& facts, RowOrder order) {
  const ImageRecord& r = record_;
  grey_ = r.bits_per_pixel == 8 && (r.flags & image_flag::grey) != 0;
  const bool top_first = own_top_first_ || order == RowOrder::top_first;
  // Line 0 is the top line for orientations 2 and 3, the bottom line for 0 and 1.
  const bool from_line_0 = lines_top_down(r) == top_first;
  next_line_ = from_line_0 ? 0 : r.height - 1;
  step_ = from_line_0 ? 1 : -1;
  first_line_ = next_line_;
  at_places_ = deliverable(r) && reads_lines_at(r) && settle_image_store(record_) == st::ok;
  const uint32_t row_bytes = grey_ ? r.width : 3u * r.width;
  const uint32_t length = at_places_ ? stored_line_bytes(r) : 0;
  as_stored_ =
      (grey_ || r.bits_per_pixel == 24) && length >= row_bytes && length - row_bytes <= kMaxPadding;
  if (uint64_t{length} * 8 < uint64_t{r.width} * r.bits_per_pixel) at_places_ = false;
  facts = SourceFacts{};
  facts.width = r.width;
  facts.height = r.height;
  facts.depth = grey_ ? 8 : 24;
  facts.grey = grey_;
  facts.top_down = top_first;
  facts.descriptor = top_first ? 0x20 : 0;
  return st::ok;
}

// One record line as a delivered row.
void RecordRows::convert(const uint8_t* line, uint8_t* out, uint8_t* indices) const {
  const ImageRecord& r = record_;
  const uint32_t w = r.width;
  const bool swap = r.colour_order == 0;
  switch (r.bits_per_pixel) {
    case 32:
    case 24: {
      const uint32_t m = r.bits_per_pixel / 8u;
      for (uint32_t i = 0; i < w; ++i, line += m, out += 3) {
        out[0] = swap ? line[2] : line[0];
        out[1] = line[1];
        out[2] = swap ? line[0] : line[2];
      }
      break;
    }
    case 16:
      for (uint32_t i = 0; i < w; ++i, out += 3) {
        uint16_t v = get_le16(line + 2 * i);
        uint8_t b = expand5(v & 31), g = expand5((v >> 5) & 31), red = expand5((v >> 10) & 31);
        out[0] = swap ? red : b;
        out[1] = g;
        out[2] = swap ? b : red;
      }
      break;
    default: {  // 8, 4 and 1 bits through the palette
      const uint8_t* index = line;
      if (r.bits_per_pixel < 8) {
        unpack_indices(line, w, r.bits_per_pixel, indices);
        index = indices;
      }
      for (uint32_t i = 0; i < w; ++i, out += 3) {
        const uint8_t* p = r.palette + 3 * index[i];
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
      }
    }
  }
}

Status RecordRows::read_rows(uint8_t* rows, uint32_t n) {
  ImageRecord& r = record_;
  if (!deliverable(r)) return st::short_read;
  const uint32_t row_bytes = grey_ ? r.width : 3u * r.width;
  if (at_places_) {
    if (next_line_ < 0 || next_line_ >= r.height) return st::short_read;
    const uint32_t delivered = static_cast<uint32_t>((next_line_ - first_line_) * step_);
    constexpr uint32_t kPlaces = 256;
    uint8_t* places[kPlaces];
    for (uint32_t k = 0; k < n; k += kPlaces) {
      const uint32_t m = std::min(kPlaces, n - k);
      for (uint32_t i = 0; i < m; ++i) places[i] = rows + size_t{row_bytes} * (k + i);
      if (read_rows_at(delivered + k, places, m) != st::ok) return st::short_read;
    }
    next_line_ += step_ * static_cast<int32_t>(n);
    return st::ok;
  }
  if (!grey_ && !work_) {
    work_ = try_make_unique<uint8_t[]>(r.bytes_per_line + 4);
    indices_ = try_make_unique<uint8_t[]>(size_t{r.width} + 4);
    if (!work_ || !indices_) return st::short_read;
  }
  for (uint32_t k = 0; k < n; ++k, next_line_ += step_) {
    if (next_line_ < 0 || next_line_ >= r.height) return st::short_read;
    uint8_t* out = rows + size_t{row_bytes} * k;
    if (grey_) {
      if (read_image_line(r, out, next_line_, r.width) != st::ok) return st::short_read;
    } else {
      if (read_image_line(r, work_.get(), next_line_, r.bytes_per_line) != st::ok)
        return st::short_read;
      convert(work_.get(), out, indices_.get());
    }
  }
  return st::ok;
}

Status RecordRows::read_rows_at(uint32_t first, uint8_t* const* rows, uint32_t n) const {
  if (!at_places_) return st::failed;
  if (n == 0) return st::ok;
  if (uint64_t{first} + n > record_.height) return st::short_read;
  return as_stored_ ? read_stored_rows(first, rows, n) : read_converted_rows(first, rows, n);
}

Status RecordRows::skip_rows(uint32_t n) {
  if (!at_places_) return st::failed;
  next_line_ += step_ * static_cast<int32_t>(n);
  return st::ok;
}

// Each line's row straight into its buffer and the line's padding into a scrap, a run of lines
// in one read (the buffers in reverse when the rows come from the last line down); red and blue
// then swapped in place where the line holds red first.
Status RecordRows::read_stored_rows(uint32_t first, uint8_t* const* rows, uint32_t n) const {
  const ImageRecord& r = record_;
  const uint32_t row_bytes = grey_ ? r.width : 3u * r.width;
  const uint32_t padding = stored_line_bytes(r) - row_bytes;
  const bool swap = !grey_ && r.colour_order == 0;
  uint8_t scrap[kMaxPadding];
  platform::File::Piece pieces[2 * kLinesAtOnce];
  for (uint32_t k = 0; k < n; k += kLinesAtOnce) {
    const uint32_t m = std::min(kLinesAtOnce, n - k);
    const int32_t lowest = std::min(line_of(first + k), line_of(first + k + m - 1));
    int count = 0;
    for (uint32_t i = 0; i < m; ++i) {
      pieces[count++] = {rows[step_ > 0 ? k + i : k + m - 1 - i], row_bytes};
      if (padding > 0) pieces[count++] = {scrap, padding};
    }
    if (read_image_lines_at(r, lowest, m, pieces, count) != st::ok) return st::short_read;
    if (swap)
      for (uint32_t i = 0; i < m; ++i) swap_red_blue(rows[k + i], r.width);
  }
  return st::ok;
}

// A run of lines into a scratch block in one read, then each converted into its row.
Status RecordRows::read_converted_rows(uint32_t first, uint8_t* const* rows, uint32_t n) const {
  const ImageRecord& r = record_;
  const uint32_t length = stored_line_bytes(r);
  const uint32_t at_once = std::min(
      n, std::clamp<uint32_t>(kScratchBytes / std::max<uint32_t>(length, 1), 1, kLinesAtOnce));
  const size_t scratch_bytes = size_t{at_once} * length + 4;
  const auto scratch = try_make_unique<uint8_t[]>(scratch_bytes);
  const auto indices = try_make_unique<uint8_t[]>(size_t{r.width} + 8);
  if (!scratch || !indices) return st::no_memory;
  for (uint32_t k = 0; k < n; k += at_once) {
    const uint32_t m = std::min(at_once, n - k);
    const int32_t lowest = std::min(line_of(first + k), line_of(first + k + m - 1));
    const platform::File::Piece piece{scratch.get(), size_t{m} * length};
    if (read_image_lines_at(r, lowest, m, &piece, 1) != st::ok) return st::short_read;
    for (uint32_t i = 0; i < m; ++i) {
      const uint32_t line = static_cast<uint32_t>(line_of(first + k + i) - lowest);
      convert(scratch.get() + size_t{line} * length, rows[k + i], indices.get());
    }
  }
  return st::ok;
}
