/*
 * Turns the stored lines of one global image record into the rows that a compression engine pulls
 * in batches. start_line_source picks the first line and the direction, fetch_lines reads,
 * converts and advances from there, and end_source releases the store. The position stays in
 * line_source between calls, so start_line_source must run once the record is loaded and before
 * the first fetch.
 */
#include "imaging/formats/line_source.h"

#include <memory>
#include <new>
#include <utility>

#include "imaging/base/byte_order.h"
#include "imaging/formats/pixels.h"
#include "imaging/store/image_store.h"

LineSource line_source;
ImageRecord shared_image_record;

namespace {

// One record line as a delivered row.
void convert_row(const ImageRecord& r, const uint8_t* line, uint8_t* out) {
  const uint32_t w = r.width;
  // Rows go out blue first, so a record of colour order 0, which holds red first, has its outer
  // two channels exchanged.
  const bool swap = r.colour_order == 0;
  switch (r.bits_per_pixel) {
    case 32:
      for (uint32_t i = 0; i < w; ++i, line += 4, out += 3) {
        out[0] = swap ? line[2] : line[0];
        out[1] = line[1];
        out[2] = swap ? line[0] : line[2];
      }
      break;
    case 24:
      for (uint32_t i = 0; i < w; ++i, line += 3, out += 3) {
        out[0] = swap ? line[2] : line[0];
        out[1] = line[1];
        out[2] = swap ? line[0] : line[2];
      }
      break;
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
      const uint16_t bits = r.bits_per_pixel;
      for (uint32_t i = 0; i < w; ++i, out += 3) {
        // Packed pixels start at the high end of a byte: at 4 bits pixel 3 is the low nibble of
        // byte 1, at 1 bit pixel 10 is bit 5 of byte 1.
        unsigned index = bits == 8   ? line[i]
                         : bits == 4 ? (line[i / 2] >> (i % 2 ? 0 : 4)) & 15
                                     : (line[i / 8] >> (7 - i % 8)) & 1;
        out[0] = r.palette[3 * index + 2];
        out[1] = r.palette[3 * index + 1];
        out[2] = r.palette[3 * index];
      }
    }
  }
}

}  // namespace

void start_line_source() {
  const ImageRecord& r = shared_image_record;
  bool top_first = r.orientation == 2 || r.orientation == 3;
  // With 10 lines stored top first the walk runs from 9 down to 0 and ends at -1; otherwise it
  // ends at 10.
  line_source.current_line = top_first ? r.height - 1 : 0;
  line_source.step = top_first ? -1 : 1;
}

int32_t fetch_lines(uint8_t* buffer, int32_t n) {
  ImageRecord& r = shared_image_record;
  if (line_source.current_line < 0) return 0;
  const uint16_t bits = r.bits_per_pixel;
  const bool grey = (r.flags & image_flag::grey) != 0;
  if (!(bits == 32 || bits == 24 || bits == 16 || bits == 8 || bits == 4 || bits == 1)) return 0;
  // Grey records of other depths still go out as triplets.
  const bool as_stored = bits == 8 && grey;
  const uint32_t row_bytes = as_stored ? r.width : 3u * r.width;
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[r.bytes_per_line + 4]());
  if (!work) return 0;
  int32_t delivered = 0;
  for (; delivered < n; ++delivered) {
    int32_t y = line_source.current_line;
    if (y < 0 || y >= r.height) break;
    uint8_t* out = buffer + size_t{row_bytes} * static_cast<uint32_t>(delivered);
    if (as_stored) {
      if (read_image_line(r, out, y, r.width) != st::ok) break;
    } else {
      // A failed read ends the batch without advancing, so the next call tries this line again.
      if (read_image_line(r, work.get(), y, r.bytes_per_line) != st::ok) break;
      convert_row(r, work.get(), out);
    }
    line_source.current_line += line_source.step;
  }
  return delivered;
}

void end_source() {
  free_image_store(shared_image_record);
  line_source.current_line = 0;
}
