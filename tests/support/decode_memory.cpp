/*
 * Runs the decoder over a file band by band, either into a picture with its channels reordered or
 * into a raw copy of the band buffers. Both loops start through StartedDecode, whose params then
 * give the band size the row buffers are allocated from. The same rows serve each next_band call,
 * so a band is copied out before the next is asked for, and the damage note is read before finish.
 */
#include "tests/support/decode_memory.h"

#include <vector>

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/container/container.h"
#include "imaging/codec/decode/decoder.h"

namespace {

// Appends a band's rows (blue, green, red) to the picture as red, green, blue.
void append_band(const std::vector<uint8_t*>& rows, const Rect& band, uint16_t width,
                 Picture& picture) {
  for (uint32_t y = band.top; y <= band.bottom; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // y counts picture rows, but rows starts again with each band: with band.top at 16, y = 18
      // reads rows[2].
      const uint8_t* px = rows[y - band.top] + x * 3;
      picture.pixels.insert(picture.pixels.end(), {px[2], px[1], px[0]});
    }
}

// A file opened, its container read and a decoder started on it at a pixel size.
struct StartedDecode {
  platform::File file;
  FileReader reader;
  CodecParams params;
  ZuntTables tables;
  ContainerFacts facts;
  DecodeInfo info;

  // The budget goes into params before the container is read, the pixel layout and component count
  // after it, since the count comes from the facts read there. Of info only components is set, so
  // a caller's other choices in it reach the decoder. A file that does not open gives st::failed.
  Status start(Decoder& decoder, const std::string& path, int container, int pixel_bytes,
               uint32_t budget, uint32_t input_buffer) {
    file = platform::File::open_read(path);
    if (!file.is_open()) return st::failed;
    reader.buffer.reset(new uint8_t[input_buffer]);
    reader.buffer_size = input_buffer;
    params.memory_budget = budget;
    SQZ_TRY(read_container(static_cast<int16_t>(container), file, reader, params, tables, facts));
    set_pixel_layout(params, pixel_bytes);
    info.components = facts.components;
    return decoder.start(params, file_source(reader), pixel_bytes, info);
  }
};

}  // namespace

DecodeOutcome decode_in_memory(const std::string& path, int container, uint32_t budget,
                               uint32_t input_buffer) {
  DecodeOutcome out;
  Decoder decoder;
  StartedDecode d;
  out.status = d.start(decoder, path, container, 3, budget, input_buffer);
  if (out.status != st::ok) return out;
  const CodecParams& p = d.params;
  out.top_down = container == kContainerTiff ? d.info.top_down : d.facts.top_down;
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
    // Both edges of a Rect are inclusive, so right below left is an empty band: the end of the
    // picture, with the status still ok.
    if (out.status != st::ok || band.right < band.left) break;
    ++out.bands;
    append_band(rows, band, p.width, out.picture);
  }
  if (out.status != st::ok) static_cast<void>(decoder.abandon());  // may be idle already
  out.damage = decoder.damage();
  decoder.finish();
  return out;
}

RawDecode decode_raw_rows(const std::string& path, int container, int pixel_bytes,
                          std::optional<EngineOptions> engine, uint32_t budget,
                          uint32_t input_buffer, int stop_after, bool stop_at_damage) {
  RawDecode out;
  Decoder decoder(engine ? *engine : engine_options_from_environment());
  StartedDecode d;
  d.info.stop_at_first_damage = stop_at_damage;
  out.status = d.start(decoder, path, container, pixel_bytes, budget, input_buffer);
  if (out.status != st::ok) return out;
  const CodecParams& p = d.params;
  const size_t row = size_t{p.band_width} * pixel_bytes;
  std::vector<uint8_t> band_buffer(size_t{p.band_height} * row);
  // Fills the rows with 11, 48, 85 and so on, modulo 256. This happens once, so a later band
  // starts over what earlier ones left there.
  for (size_t i = 0; i < band_buffer.size(); ++i)
    band_buffer[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<uint8_t*> rows(p.band_height);
  for (size_t k = 0; k < rows.size(); ++k) rows[k] = band_buffer.data() + k * row;
  Rect band;
  const auto append_band = [&] {
    // Takes whole rows of band_width pixels, whatever band.right says; a band from top 16 to
    // bottom 23 adds 8 rows.
    out.rows.insert(
        out.rows.end(), band_buffer.begin(),
        band_buffer.begin() + static_cast<std::ptrdiff_t>(row) * (band.bottom - band.top + 1));
  };
  for (;;) {
    out.status = decoder.next_band(rows.data(), band);
    out.stopped = decoder.stopped_at_damage();
    if (out.stopped) append_band();  // the band it stopped in is reported all the same
    if (out.status != st::ok || band.right < band.left) break;
    ++out.bands;
    append_band();
    // bands is at least 1 here, so a stop_after of 0 never matches and the decode runs on to its
    // end.
    if (out.bands == stop_after) {
      out.status = decoder.abandon();  // the decoder's end stops what is left
      out.damage = decoder.damage();
      return out;
    }
  }
  if (out.status != st::ok) static_cast<void>(decoder.abandon());  // may be idle already
  out.damage = decoder.damage();
  decoder.finish();
  return out;
}
