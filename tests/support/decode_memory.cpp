#include "tests/support/decode_memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/codec/common/quant_scaling.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/zunt_format.h"
#include "imaging/codec/decode/decoder.h"
#include "tests/support/files.h"

DecodeOutcome decode_in_memory(const std::string& path, int container, uint32_t budget,
                               uint32_t input_buffer) {
  DecodeOutcome out;
  platform::File file = platform::File::open_read(path);
  FileReader reader;
  reader.file = &file;
  reader.buffer.reset(new uint8_t[input_buffer]);
  reader.buffer_size = input_buffer;
  CodecParams p;
  p.container = static_cast<int16_t>(container);
  p.memory_budget = budget;
  DecodeInfo info;
  static uint8_t zunt_quant[2][64];
  if (container == 0) {
    uint8_t h[kZuntHeaderSize];
    file.read(h, sizeof h);
    uint8_t flags = h[zunt_field::flags];
    reader.stream_start = h[zunt_field::palette_flag] == 1 ? 24 + 768 : 24;
    reader.unscramble = true;
    file.seek(reader.stream_start);
    p.width = get_le16(h + zunt_field::width);
    p.height = get_le16(h + zunt_field::height);
    int16_t q = static_cast<int16_t>(get_le16(h + zunt_field::quality));
    if (scale_table(kLuminanceQuant, q, zunt_quant[0]) != st::ok) return out;
    if (scale_table(kChrominanceQuant, q, zunt_quant[1]) != st::ok) return out;
    p.h_sampling[0] = (flags & 0x10) ? 2 : (flags & 0x20) ? 1 : 2;
    p.v_sampling[0] = (flags & 0x10) ? 2 : 1;
    info.components = (flags & 0x40) ? 1 : 3;
    for (int k = 0; k < 3; ++k) {
      p.quant_tables[k] = zunt_quant[k == 0 ? 0 : 1];
      p.dc_tables[k] = k == 0 ? kDcLuminance : kDcChrominance;
      p.ac_tables[k] = k == 0 ? kAcLuminance : kAcChrominance;
    }
  } else if (container == 1) {
    std::vector<uint8_t> head(1000);
    size_t n = file.read(head.data(), head.size());
    for (size_t i = 0; i + 2 < n && i <= 998; ++i)
      if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
        reader.stream_start = static_cast<int64_t>(i);
        break;
      }
    file.seek(reader.stream_start);
  }
  DecodeSource source{file_reader_callback, &reader};
  Decoder decoder;
  out.status = decoder.start(p, source, 3, info);
  if (out.status != st::ok) return out;
  out.top_down = info.top_down;
  if (p.band_width < p.width) {            // the driver takes full-width bands only
    static_cast<void>(decoder.abandon());  // started: cannot be idle
    decoder.finish();
    out.status = st::no_memory;
    return out;
  }
  const size_t row = size_t{p.width} * 3;
  std::vector<uint8_t> band_buffer(size_t{p.band_height} * row);
  std::vector<uint8_t*> rows(p.band_height);
  for (size_t k = 0; k < rows.size(); ++k) rows[k] = band_buffer.data() + k * row;
  out.picture.width = p.width;
  out.picture.height = p.height;
  out.picture.channels = 3;
  Rect band;
  for (;;) {
    out.status = decoder.next_band(rows.data(), band);
    if (out.status != st::ok || band.right < band.left) break;
    ++out.bands;
    for (uint32_t y = band.top; y <= band.bottom; ++y)
      for (uint32_t x = 0; x < p.width; ++x) {
        const uint8_t* px = rows[y - band.top] + x * 3;
        out.picture.pixels.insert(out.picture.pixels.end(), {px[2], px[1], px[0]});
      }
  }
  if (out.status != st::ok) static_cast<void>(decoder.abandon());  // may be idle already
  decoder.finish();
  return out;
}
