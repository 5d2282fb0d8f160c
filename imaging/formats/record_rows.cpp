#include "imaging/formats/record_rows.h"

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/pixels.h"
#include "imaging/store/image_store.h"

namespace {

// A depth the rows can be made from, in a record whose lines hold them.
bool deliverable(const ImageRecord& r) {
  const uint16_t bits = r.bits_per_pixel;
  return (bits == 32 || bits == 24 || bits == 16 || bits == 8 || bits == 4 || bits == 1) &&
         r.bytes_per_line == rounded_line_bytes(r.width, bits);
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
void RecordRows::convert(const uint8_t* line, uint8_t* out) const {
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
        unpack_indices(line, w, r.bits_per_pixel, indices_.get());
        index = indices_.get();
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
  if (!grey_ && !work_) {
    work_ = try_make_unique<uint8_t[]>(r.bytes_per_line + 4);
    indices_ = try_make_unique<uint8_t[]>(size_t{r.width} + 4);
    if (!work_ || !indices_) return st::short_read;
  }
  const uint32_t row_bytes = grey_ ? r.width : 3u * r.width;
  for (uint32_t k = 0; k < n; ++k, next_line_ += step_) {
    if (next_line_ < 0 || next_line_ >= r.height) return st::short_read;
    uint8_t* out = rows + size_t{row_bytes} * k;
    if (grey_) {
      if (read_image_line(r, out, next_line_, r.width) != st::ok) return st::short_read;
    } else {
      if (read_image_line(r, work_.get(), next_line_, r.bytes_per_line) != st::ok)
        return st::short_read;
      convert(work_.get(), out);
    }
  }
  return st::ok;
}
