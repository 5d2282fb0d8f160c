// Decodes the same 12-megapixel baseline JPEG (4:2:2) with this engine and with libjpeg (integer
// DCT, no fancy upsampling) and prints megapixels per second, ours for each engine set-up
// (bench/engine_configs.h). Run it once as it is and once with
// JSIMD_FORCENONE=1 for libjpeg without SIMD. Argument: the JPEG file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "bench/engine_configs.h"
#include "imaging/codec/decode/decoder.h"
#include "imaging/platform/file.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Decodes the file with this engine into band rows; returns the pixel count.
double decode_ours(const char* path, const EngineOptions& options) {
  platform::File file = platform::File::open_read(path);
  FileReader reader;
  reader.file = &file;
  reader.buffer.reset(new uint8_t[65504]);
  reader.buffer_size = 65504;
  CodecParams p;
  p.memory_budget = 400u << 10;
  DecodeInfo info;
  DecodeSource source = file_source(reader);
  Decoder decoder(options);
  if (decoder.start(p, source, 3, info) != st::ok) return 0;
  std::vector<uint8_t> band(size_t{p.band_height} * p.width * 3);
  std::vector<uint8_t*> rows(p.band_height);
  for (size_t k = 0; k < rows.size(); ++k) rows[k] = band.data() + k * p.width * 3;
  Rect r;
  while (decoder.next_band(rows.data(), r) == st::ok && r.right >= r.left) {
  }
  decoder.finish();
  return double(p.width) * p.height;
}

double decode_libjpeg(const char* path) {
  FILE* f = std::fopen(path, "rb");
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = FALSE;
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  std::vector<uint8_t> row(size_t{d.output_width} * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
  }
  double pixels = double(d.output_width) * d.output_height;
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_bench file.jpg\n");
    return 2;
  }
  double best_theirs = 1e9, pixels = 0;
  for (int run = 0; run < 3; ++run) {
    const double t0 = now();
    pixels = decode_libjpeg(argv[1]);
    best_theirs = std::min(best_theirs, now() - t0);
  }
  const char* simd = std::getenv("JSIMD_FORCENONE");
  std::printf("%.1f MP; libjpeg %s\n", pixels / 1e6,
              simd && *simd == '1' ? "without SIMD" : "with SIMD");
  std::printf("libjpeg                        %7.1f MP/s\n", pixels / 1e6 / best_theirs);
  for (const EngineConfig& c : engine_configs()) {
    double best_ours = 1e9;
    for (int run = 0; run < 3; ++run) {
      const double t0 = now();
      if (decode_ours(argv[1], c.options) != pixels) {
        std::printf("ours, %s: the decode failed\n", c.name.c_str());
        return 1;
      }
      best_ours = std::min(best_ours, now() - t0);
    }
    std::printf("ours, %-24s %7.1f MP/s, ratio ours / libjpeg %.2f\n", c.name.c_str(),
                pixels / 1e6 / best_ours, best_theirs / best_ours);
  }
  return 0;
}
