// What finding another writer's scramble constant costs: a 12-megapixel ZUNT file (4000 x 3000,
// made here from a synthetic photograph-like picture) is decompressed to a TGA stream that goes
// nowhere, in turn with a copy of it re-scrambled to another constant; the median extra time of
// the foreign file is printed as a share of the decode time, beside the time of the search alone.
// A plain copy of our own file shows the noise of the comparison (files of our constant never
// enter the search). Optional argument: a ZUNT file to use instead.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/container/zunt.h"
#include "imaging/codec/decode/scramble_key.h"
#include "imaging/formats/row_io.h"
#include "imaging/pipeline/compress_driver.h"
#include "imaging/pipeline/decompress_driver.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rows of a picture with smooth shading, edges and some grain, blue, green, red, bottom row first.
class SyntheticRows final : public RowSource {
 public:
  SyntheticRows(uint16_t w, uint16_t h) : w_(w), h_(h) {}
  Status start(SourceFacts& facts, RowOrder) override {
    facts = SourceFacts{};
    facts.width = w_, facts.height = h_, facts.depth = 24;
    return st::ok;
  }
  Status read_rows(uint8_t* rows, uint32_t n) override {
    for (uint32_t k = 0; k < n; ++k, ++y_)
      for (uint32_t x = 0; x < w_; ++x)
        for (int c = 0; c < 3; ++c) {
          const double v = 128 + 70 * std::sin(x / (40.0 + 9 * c) + y_ / 57.0) +
                           30 * ((x / 250 + y_ / 190) % 2) + ((x * 7919 + y_ * 104729 + c) % 23);
          rows[(size_t{k} * w_ + x) * 3 + c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return st::ok;
  }

 private:
  uint16_t w_, h_;
  uint32_t y_ = 0;
};

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void write_all(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// One decompression of the file to a TGA stream that goes nowhere, in seconds (-1 on failure).
double decode_seconds(const std::string& path) {
  DecodeSettings s;
  s.container = FileKind::zunt;
  DecodeResults results;
  ImageRecord record;
  MemoryServices services = MemoryServices::from_environment();
  const double t0 = now();
  if (decompress_file(path, "/dev/null", s, results, record, services) != st::ok) return -1;
  return now() - t0;
}

// The two files decompressed in turn, 15 times (the machine's load falls on both alike): the
// best time of the first and the median of the second's extra time over the first's.
void compare(const std::string& a, const std::string& b, double& best_a, double& extra_b) {
  std::vector<double> extra;
  best_a = 1e9;
  for (int run = 0; run < 15; ++run) {
    const double ta = decode_seconds(a), tb = decode_seconds(b);
    best_a = std::min(best_a, ta);
    extra.push_back(tb - ta);
  }
  std::sort(extra.begin(), extra.end());
  extra_b = extra[extra.size() / 2];
}

// The best of five searches over the file's first 64 KB.
double search_seconds(const std::vector<uint8_t>& file, int& found) {
  const ZuntHeader h = parse_zunt_header(file.data());
  ZuntCoding c;
  c.width = h.width, c.height = h.height, c.components = h.components();
  c.h0 = h.luma_h_sampling(), c.v0 = h.luma_v_sampling();
  uint8_t luma[64], chroma[64];
  static_cast<void>(scale_table(kLuminanceQuant, static_cast<int16_t>(h.quality), luma));
  static_cast<void>(scale_table(kChrominanceQuant, static_cast<int16_t>(h.quality), chroma));
  c.luma_dc_step = luma[0], c.chroma_dc_step = chroma[0];
  const size_t start = static_cast<size_t>(h.data_offset());
  const size_t n = std::min<size_t>(file.size() - start, 65535);
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const double t0 = now();
    found = find_scramble_key(file.data() + start, n, start + n == file.size(), c, kZuntScramble);
    best = std::min(best, now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ours = argc > 1 ? argv[1] : "/tmp/scramble_key_bench.cmp";
  if (argc <= 1) {
    SyntheticRows rows(4000, 3000);
    CompressionSettings cs;
    cs.quality.quality = 5;  // the default preset's quantiser, 2 x 1 sampling
    uint8_t palette[768] = {};
    if (compress_image(rows, ours, palette, cs) != st::ok) {
      std::fprintf(stderr, "cannot write %s\n", ours.c_str());
      return 1;
    }
  }
  const std::vector<uint8_t> file = read_all(ours);
  const ZuntHeader h = parse_zunt_header(file.data());
  std::printf("%u x %u ZUNT file, %zu bytes\n", h.width, h.height, file.size());
  const std::string foreign = ours + ".foreign";
  write_all(foreign, file);
  double own, again;
  compare(ours, foreign, own, again);
  std::printf("our constant 0x%02X: decode %.1f ms; a copy of the file takes %+.2f ms (%+.2f %%)\n",
              kZuntScramble, own * 1e3, again * 1e3, 100 * again / own);
  for (int key : {0x00, 0x34, 0x36, 0x99, 0xFF}) {
    std::vector<uint8_t> b = file;
    for (size_t i = static_cast<size_t>(h.data_offset()); i < b.size(); ++i)
      b[i] = zunt_scramble(zunt_unscramble(b[i]), static_cast<uint8_t>(key));
    write_all(foreign, b);
    int found = -1;
    const double search = search_seconds(b, found);
    double extra;
    compare(ours, foreign, own, extra);
    std::printf(
        "constant 0x%02X: found 0x%02X, extra %.2f ms = %.2f %% of the decode (the search "
        "alone %.2f ms)\n",
        key, found & 0xFF, extra * 1e3, 100 * extra / own, search * 1e3);
  }
  std::remove(foreign.c_str());
  if (argc <= 1) std::remove(ours.c_str());
  return 0;
}
