#include "tests/support/decode_memory.h"

#include <vector>

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/decode/container_reader.h"
#include "imaging/codec/decode/decoder.h"

namespace {

// Appends a band's rows (blue, green, red) to the picture as red, green, blue.
void append_band(const std::vector<uint8_t*>& rows, const Rect& band, uint16_t width,
                 Picture& picture) {
  for (uint32_t y = band.top; y <= band.bottom; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* px = rows[y - band.top] + x * 3;
      picture.pixels.insert(picture.pixels.end(), {px[2], px[1], px[0]});
    }
}

}  // namespace

DecodeOutcome decode_in_memory(const std::string& path, int container, uint32_t budget,
                               uint32_t input_buffer) {
  DecodeOutcome out;
  platform::File file = platform::File::open_read(path);
  if (!file.is_open()) return out;
  FileReader reader;
  reader.buffer.reset(new uint8_t[input_buffer]);
  reader.buffer_size = input_buffer;
  CodecParams p;
  p.memory_budget = budget;
  ZuntTables tables;
  ContainerFacts facts;
  out.status = read_container(static_cast<int16_t>(container), file, reader, p, tables, facts);
  if (out.status != st::ok) return out;
  DecodeInfo info;
  info.components = facts.components;
  Decoder decoder;
  out.status = decoder.start(p, file_source(reader), 3, info);
  if (out.status != st::ok) return out;
  out.top_down = container == kContainerTiff ? info.top_down : facts.top_down;
  if (p.band_width < p.width) {            // the driver takes full-width bands only
    static_cast<void>(decoder.abandon());  // started: cannot be idle
    decoder.finish();
    out.status = st::band_width_differs;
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
    append_band(rows, band, p.width, out.picture);
  }
  if (out.status != st::ok) static_cast<void>(decoder.abandon());  // may be idle already
  out.damage = decoder.damage();
  decoder.finish();
  return out;
}
