/*
 * Feeds a job's pixels to the encoder one band at a time and collects the output in a vector. The
 * encoder writes through sink_write, which finds its MemorySink by the callback context, and
 * feed_band moves the band on until it is empty. The sink therefore has to outlive the feeding
 * loop.
 */
#include "tests/support/encode_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/codec/encode/encoder.h"

namespace {

struct MemorySink {
  std::vector<uint8_t> file, buffer;
  size_t position = 0;
};

// Takes count bytes from the sink's own buffer, then hands that buffer back with its full size in
// count; a count of 0 on entry only fetches the buffer. Position -1 carries on after the last
// write. Otherwise earlier bytes can be replaced: 4 bytes at 20 in a 100-byte file leave its size
// at 100.
Status sink_write(void* context, uint8_t*& buffer, int64_t position, uint32_t& count) {
  auto* s = static_cast<MemorySink*>(context);
  if (position != -1) s->position = static_cast<size_t>(position);
  if (count) {
    if (s->file.size() < s->position + count) s->file.resize(s->position + count);
    std::memcpy(s->file.data() + s->position, s->buffer.data(), count);
    s->position += count;
  }
  buffer = s->buffer.data();
  count = static_cast<uint32_t>(s->buffer.size());
  return st::ok;
}

}  // namespace

EncodeResult encode_in_memory(const EncodeJob& job) {
  EncodeResult result;
  MemorySink sink;
  sink.buffer.resize(job.window_size);
  CodecParams p;
  p.width = job.width;
  p.height = job.height;
  p.container = job.container;
  p.colour_space = job.colour_space;
  p.h_sampling[0] = job.h0;
  p.v_sampling[0] = job.v0;
  p.restart_interval = job.restart_interval;
  p.tile_width = job.tile_width;
  p.tile_height = job.tile_height;
  p.quality = job.quality;
  p.memory_budget = job.budget;
  p.write = sink_write;
  p.callback_context = &sink;
  p.top_down = job.top_down;
  set_pixel_layout(p, job.bytes_per_pixel);
  Encoder encoder(job.engine ? *job.engine : engine_options_from_environment());
  result.status = encoder.start(p);
  if (result.status != st::ok) return result;
  result.band_width = p.band_width;
  result.band_height = p.band_height;
  const size_t row = size_t{job.width} * job.bytes_per_pixel;
  // The first band is cut to the image, with inclusive edges: a band width of 65535 on a 40-pixel
  // image gives right = 39.
  Rect band{0, 0, static_cast<uint16_t>(std::min<int>(p.band_width, job.width) - 1),
            static_cast<uint16_t>(std::min<int>(p.band_height, job.height) - 1)};
  std::vector<const uint8_t*> rows;
  while (band.left <= band.right) {
    rows.clear();
    for (uint32_t y = band.top; y <= band.bottom; ++y)
      rows.push_back(job.pixels.data() + y * row + size_t{band.left} * job.bytes_per_pixel);
    ++result.bands;
    result.status = encoder.feed_band(rows.data(), band);
    if (result.status != st::ok) {
      // An encoder that stopped at its own failure answers -57; the failure is what counts.
      static_cast<void>(encoder.abort());
      break;
    }
  }
  // After a failed band the bytes written so far are still returned; status tells the two cases
  // apart.
  result.file = std::move(sink.file);
  return result;
}

EncodeJob smooth_job(uint16_t w, uint16_t h) {
  EncodeJob job;
  job.width = w, job.height = h;
  job.pixels.resize(size_t(w) * h * 3);
  // Samples stay within 128 - 90 = 38 and 128 + 90 = 218, so the cast to a byte cannot wrap.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        job.pixels[(size_t(y) * w + x) * 3 + c] =
            uint8_t(128 + 90 * std::sin(x / 13.0 + c) * std::cos(y / 11.0 - c));
  return job;
}
