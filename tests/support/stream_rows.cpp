/*
 * Makes test rows, feeds them to a RowSink and shows what they should look like as RGB. The rows
 * are held top first throughout; only stream() reorders them, just before writing, so one set of
 * rows serves both directions.
 */
#include "tests/support/stream_rows.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/byte_order.h"

std::vector<uint8_t> picture_rows(uint16_t w, uint32_t h, int pixel_bytes) {
  std::vector<uint8_t> rows;
  for (uint32_t k = 0; k < h; ++k)
    for (uint32_t i = 0; i < w * uint32_t(pixel_bytes); ++i)
      rows.push_back(uint8_t(k * 40 + i * 7 + 3));
  return rows;
}

Status stream(RowSink& sink, const PictureFacts& facts, const std::vector<uint8_t>& top_first_rows,
              uint32_t piece) {
  SQZ_TRY(sink.start(facts));
  const size_t row = size_t(facts.width) * facts.pixel_bytes;
  std::vector<uint8_t> ordered;
  for (uint32_t k = 0; k < facts.height; ++k) {
    uint32_t src = facts.top_down ? k : facts.height - 1 - k;
    ordered.insert(ordered.end(), top_first_rows.begin() + src * row,
                   top_first_rows.begin() + (src + 1) * row);
  }
  // The last piece may be shorter: 5 rows in pieces of 2 go out as 2, 2 and 1. piece must be above
  // 0, or k would never advance.
  for (uint32_t k = 0; k < facts.height; k += piece)
    SQZ_TRY(sink.write_rows(ordered.data() + k * row, std::min(piece, facts.height - k)));
  return sink.finish();
}

Picture rows_as_rgb(const std::vector<uint8_t>& rows, uint16_t w, uint32_t h, int pixel_bytes) {
  Picture p;
  p.width = w, p.height = int(h), p.channels = 3;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint8_t* px = &rows[i * pixel_bytes];
    uint8_t bgr[3];
    if (pixel_bytes == 1) {
      bgr[0] = bgr[1] = bgr[2] = px[0];
    } else if (pixel_bytes == 2) {
      // Red is in the high bits of the word: 0x7C00 gives bgr[2] = 255 and 0 for the others.
      uint16_t v = get_le16(px);
      auto x5 = [](unsigned c) { return uint8_t(c ? (c << 3) | 7 : 0); };
      bgr[0] = x5(v & 31), bgr[1] = x5((v >> 5) & 31), bgr[2] = x5((v >> 10) & 31);
    } else {
      std::memcpy(bgr, px, 3);
    }
    p.pixels.insert(p.pixels.end(), {bgr[2], bgr[1], bgr[0]});
  }
  return p;
}
