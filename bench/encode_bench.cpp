// Encodes the same 24-bit picture of 12 megapixels with this engine and with libjpeg at the same
// quantisation tables, 4:2:2, integer DCT and standard Huffman tables, and prints megapixels per
// second, ours for each engine set-up (bench/engine_configs.h). Run it once as it is and once with
// JSIMD_FORCENONE=1 for libjpeg without SIMD.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "bench/engine_configs.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/encode/encoder.h"

namespace {

// At 4:2:2 an MCU covers 16 x 8 pixels, so the picture is exactly 250 x 375 MCUs and neither
// encoder has edge blocks to pad.
constexpr int kWidth = 4000, kHeight = 3000, kQuality = 30;

// Counts the coded bytes and drops them: the one buffer is handed out again after each write, so
// no file or growing memory is timed.
struct Sink {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(65535);
  size_t bytes = 0;
};

// On entry count is the number of bytes filled; on return buffer and count describe the room for
// the next ones.
Status sink_write(void* context, uint8_t*& buffer, int64_t, uint32_t& count) {
  auto* s = static_cast<Sink*>(context);
  s->bytes += count;
  buffer = s->buffer.data();
  count = static_cast<uint32_t>(s->buffer.size());
  return st::ok;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t encode_ours(const std::vector<uint8_t>& bgr, const EngineOptions& options) {
  Sink sink;
  CodecParams p;
  p.width = kWidth, p.height = kHeight, p.quality = kQuality;
  p.memory_budget = 8u << 20;
  p.write = sink_write, p.callback_context = &sink;
  Encoder encoder(options);
  if (encoder.start(p) != st::ok) return 0;
  // Rect edges are inclusive, hence the - 1. The band height is read only after start() has
  // succeeded, and the loop relies on feed_band() moving band on until left exceeds right.
  Rect band{0, 0, uint16_t(kWidth - 1), uint16_t(std::min<int>(p.band_height, kHeight) - 1)};
  std::vector<const uint8_t*> rows;
  while (band.left <= band.right) {
    rows.clear();
    for (int y = band.top; y <= band.bottom; ++y) rows.push_back(&bgr[size_t(y) * kWidth * 3]);
    if (encoder.feed_band(rows.data(), band) != st::ok) return 0;
  }
  return sink.bytes;
}

size_t encode_libjpeg(const std::vector<uint8_t>& bgr) {
  unsigned int natural[2][64];
  for (int t = 0; t < 2; ++t) {
    uint8_t scaled[64];
    if (scale_table(t == 0 ? kLuminanceQuant : kChrominanceQuant, kQuality, scaled) != st::ok)
      return 0;
    // The scaled tables are in zig-zag order, but jpeg_add_quant_table() takes natural order.
    for (int i = 0; i < 64; ++i) natural[t][kZigzag[i]] = scaled[i];
  }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Given a null pointer and size 0, libjpeg allocates and grows the buffer itself; out and size
  // are final only after jpeg_finish_compress(), and the caller frees out.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth, c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  // Needs in_color_space set before it, and overwrites tables, sampling and coding options, so the
  // settings below must follow it.
  jpeg_set_defaults(&c);
  // A scale of 100 per cent keeps the entries as they are.
  for (int t = 0; t < 2; ++t) jpeg_add_quant_table(&c, t, natural[t], 100, FALSE);
  // The defaults give luma 2 x 2 and chroma 1 x 1; luma 2 x 1 makes this 4:2:2.
  c.comp_info[0].h_samp_factor = 2, c.comp_info[0].v_samp_factor = 1;
  c.dct_method = JDCT_ISLOW;
  c.optimize_coding = FALSE;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&bgr[size_t(c.next_scanline) * kWidth * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  free(out);
  return size;
}

}  // namespace

int main() {
  std::vector<uint8_t> bgr(size_t(kWidth) * kHeight * 3);
  // The waves add at most 90 + 25 to 128, so values stay within 13 to 243 and the cast cannot
  // wrap.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        bgr[(size_t(y) * kWidth + x) * 3 + c] =
            uint8_t(128 + 90 * std::sin(x / 37.0 + c) * std::cos(y / 23.0 - c) +
                    25 * std::sin((x * y) / 900.0));
  const double mp = kWidth * double(kHeight) / 1e6;
  double best_theirs = 1e9;
  size_t theirs_bytes = 0;
  for (int run = 0; run < 3; ++run) {
    const double t0 = now();
    theirs_bytes = encode_libjpeg(bgr);
    best_theirs = std::min(best_theirs, now() - t0);
  }
  // Only labels the output here; libjpeg reads the variable itself.
  const char* simd = std::getenv("JSIMD_FORCENONE");
  std::printf("%dx%d 24-bit, Q %d, 4:2:2; libjpeg %s\n", kWidth, kHeight, kQuality,
              simd && *simd == '1' ? "without SIMD (JSIMD_FORCENONE=1)" : "with SIMD");
  std::printf("libjpeg                        %7.1f MP/s  (%zu bytes)\n", mp / best_theirs,
              theirs_bytes);
  for (const EngineConfig& c : engine_configs()) {
    double best_ours = 1e9;
    size_t ours_bytes = 0;
    for (int run = 0; run < 3; ++run) {
      const double t0 = now();
      ours_bytes = encode_ours(bgr, c.options);
      best_ours = std::min(best_ours, now() - t0);
    }
    // The ratio is of speeds, so times are inverted: 0.10 s for libjpeg against 0.05 s for ours
    // prints 2.00.
    std::printf("ours, %-24s %7.1f MP/s  (%zu bytes), ratio ours / libjpeg %.2f\n", c.name.c_str(),
                mp / best_ours, ours_bytes, best_theirs / best_ours);
  }
  return 0;
}
