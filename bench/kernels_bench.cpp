// Throughput of each encoder and decoder stage kernel, scalar against every vector level the
// processor runs, in megapixels of picture per second (for the block stages: the pixels that
// the blocks cover at that sampling). The picture is a band of 2048 x 128 pixels of smooth
// gradients with noise, as a photograph has, small enough to stay in the second-level cache as
// an engine's band does; the block stages work on what the stages before them make of it at
// quality 30 (JFIF numbering; the Huffman coders at 5 and 50), copied into a work row first (the
// copy is timed too, alike for every level).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/decode/decode_kernels.h"
#include "imaging/codec/decode/entropy_decode.h"
#include "imaging/codec/encode/encode_kernels.h"
#include "imaging/codec/encode/entropy_encode.h"
#include "imaging/codec/encode/quality.h"

namespace {

constexpr int kWidth = 2048, kHeight = 128, kQuality = 30;
// Rows a little longer than the pixels, as a band's rows of a picture whose width is not a power
// of two are: rows whose distance is a multiple of 4 KB make loads wait for unrelated stores.
constexpr size_t kRowPad = 96;

size_t row_bytes(int bytes_per_pixel) {
  return size_t(kWidth) * bytes_per_pixel + kRowPad;
}

std::vector<uint8_t> make_picture(int bytes_per_pixel) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 6.0);
  std::vector<uint8_t> p(row_bytes(bytes_per_pixel) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      double c[3];
      for (int k = 0; k < 3; ++k)
        c[k] = 128 + 70 * std::sin(x / (40.0 + 17 * k) + y / (90.0 - 20 * k)) +
               40 * std::cos((x + 2 * y) / (13.0 + 5 * k)) + noise(rng);
      uint8_t v[3];
      for (int k = 0; k < 3; ++k) v[k] = uint8_t(c[k] < 0 ? 0 : c[k] > 255 ? 255 : c[k]);
      uint8_t* out = &p[y * row_bytes(bytes_per_pixel) + size_t(x) * bytes_per_pixel];
      if (bytes_per_pixel == 2) {
        const unsigned w = (v[0] >> 3) | ((v[1] >> 3) << 5) | ((v[2] >> 3) << 10);
        out[0] = uint8_t(w), out[1] = uint8_t(w >> 8);
      } else {
        for (int k = 0; k < bytes_per_pixel; ++k) out[k] = k < 3 ? v[k] : 0;
      }
    }
  return p;
}

struct Sampling {
  const char* name;
  ConvertVariant in;
  OutputVariant out;
  int width, height, luma;
};
constexpr Sampling kSamplings[] = {
    {"444", ConvertVariant::ycc444, OutputVariant::one_by_one, 8, 8, 1},
    {"422", ConvertVariant::ycc2x1, OutputVariant::two_by_one, 16, 8, 2},
    {"420", ConvertVariant::ycc2x2, OutputVariant::two_by_two, 16, 16, 4},
};

McuConverter converter(const Sampling& s, int bytes_per_pixel) {
  McuConverter c;
  c.variant = s.in, c.bytes_per_pixel = bytes_per_pixel;
  c.mcu_width = s.width, c.mcu_height = s.height, c.luma_blocks = s.luma, c.chroma_blocks = 2;
  return c;
}

ColourOutput output(const Sampling& s, int pixel_bytes) {
  ColourOutput c;
  c.variant = s.out, c.pixel_bytes = pixel_bytes;
  c.mcu_width = s.width, c.mcu_height = s.height, c.luma_blocks = s.luma;
  return c;
}

constexpr int kMcusPerRow(const Sampling& s) {
  return kWidth / s.width;
}

// The whole picture's blocks at one sampling, as the scalar stages make them up to a stage.
struct StageData {
  std::vector<int16_t> converted, quantised, samples;
  EncoderTable enc[2];
  DequantTable dec[2];
  uint8_t scaled[2][64];  // the quantisation tables, zig-zag order
  McuQuantTables qt;
  McuDequantTables dq;
};

StageData make_stages(const Sampling& s, const std::vector<uint8_t>& picture,
                      int quality = kQuality) {
  StageData d;
  for (int t = 0; t < 2; ++t) {
    uint8_t* scaled = d.scaled[t];
    if (scale_table(t == 0 ? kLuminanceQuant : kChrominanceQuant, int16_t(quality), scaled) !=
        st::ok)
      std::abort();
    build_encoder_table(scaled, d.enc[t]);
    build_dequant_table(scaled, d.dec[t]);
  }
  const int blocks = s.luma + 2;
  d.qt.blocks = d.dq.blocks = blocks;
  for (int b = 0; b < blocks; ++b) {
    d.qt.table[b] = &d.enc[b < s.luma ? 0 : 1];
    d.dq.table[b] = &d.dec[b < s.luma ? 0 : 1];
  }
  const EncodeKernels enc = select_encode_kernels(SimdLevel::scalar);
  const DecodeKernels dec = select_decode_kernels(SimdLevel::scalar);
  const McuConverter c = converter(s, 3);
  const int mcus = kMcusPerRow(s);
  const size_t per_row = size_t(mcus) * blocks * 64;
  for (int y = 0; y < kHeight; y += s.height) {
    const uint8_t* rows[16];
    for (int k = 0; k < s.height; ++k) rows[k] = &picture[(y + k) * row_bytes(3)];
    std::vector<int16_t> row(per_row);
    enc.convert(c, rows, mcus, row.data());
    d.converted.insert(d.converted.end(), row.begin(), row.end());
    enc.fdct_quantise(row.data(), mcus, d.qt, nullptr);
    d.quantised.insert(d.quantised.end(), row.begin(), row.end());
    dec.dequantise_transform(row.data(), mcus, d.dq);
    d.samples.insert(d.samples.end(), row.begin(), row.end());
  }
  return d;
}

void set_rate(benchmark::State& state) {
  state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kWidth * kHeight / 1e6,
                                              benchmark::Counter::kIsRate);
}

void convert_stage(benchmark::State& state, SimdLevel level, const Sampling& s, int bpp) {
  const std::vector<uint8_t> picture = make_picture(bpp);
  const EncodeKernels k = select_encode_kernels(level);
  const McuConverter c = converter(s, bpp);
  std::vector<int16_t> out(size_t(kMcusPerRow(s)) * (s.luma + 2) * 64);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; y += s.height) {
      const uint8_t* rows[16];
      for (int r = 0; r < s.height; ++r) rows[r] = &picture[(y + r) * row_bytes(bpp)];
      k.convert(c, rows, kMcusPerRow(s), out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
  set_rate(state);
}

void fdct_stage(benchmark::State& state, SimdLevel level, const Sampling& s) {
  StageData d = make_stages(s, make_picture(3));
  const EncodeKernels k = select_encode_kernels(level);
  const int mcus = kMcusPerRow(s);
  const size_t per_row = size_t(mcus) * (s.luma + 2) * 64;
  std::vector<int16_t> work(per_row);
  std::vector<uint64_t> nonzero(size_t(mcus) * (s.luma + 2));
  for (auto _ : state) {
    for (size_t at = 0; at < d.converted.size(); at += per_row) {
      std::copy(d.converted.begin() + at, d.converted.begin() + at + per_row, work.begin());
      k.fdct_quantise(work.data(), mcus, d.qt, nonzero.data());
      benchmark::DoNotOptimize(work.data());
    }
  }
  set_rate(state);
}

void idct_stage(benchmark::State& state, SimdLevel level, const Sampling& s) {
  StageData d = make_stages(s, make_picture(3));
  const DecodeKernels k = select_decode_kernels(level);
  const int mcus = kMcusPerRow(s);
  const size_t per_row = size_t(mcus) * (s.luma + 2) * 64;
  std::vector<int16_t> work(per_row);
  for (auto _ : state) {
    for (size_t at = 0; at < d.quantised.size(); at += per_row) {
      std::copy(d.quantised.begin() + at, d.quantised.begin() + at + per_row, work.begin());
      k.dequantise_transform(work.data(), mcus, d.dq);
      benchmark::DoNotOptimize(work.data());
    }
  }
  set_rate(state);
}

void output_stage(benchmark::State& state, SimdLevel level, const Sampling& s, int bytes) {
  StageData d = make_stages(s, make_picture(3));
  const DecodeKernels k = select_decode_kernels(level);
  const ColourOutput c = output(s, bytes);
  const int mcus = kMcusPerRow(s);
  const size_t per_row = size_t(mcus) * (s.luma + 2) * 64;
  std::vector<uint8_t> pixels(row_bytes(bytes) * s.height);
  uint8_t* rows[16];
  for (int r = 0; r < s.height; ++r) rows[r] = &pixels[r * row_bytes(bytes)];
  for (auto _ : state) {
    for (size_t at = 0; at < d.samples.size(); at += per_row) {
      k.convert(c, d.samples.data() + at, mcus, rows, kWidth, s.height);
      benchmark::DoNotOptimize(pixels.data());
    }
  }
  set_rate(state);
}

// The quantised blocks at one sampling and quality with the standard Huffman tables in the
// coders' forms (luminance for component 0, chrominance for the others) and each block's
// non-zero mask.
struct CodingData {
  StageData d;
  HuffmanCodes dc[2], ac[2];
  PackedCodes pdc[2], pac[2];
  McuCoding coding;
  std::vector<uint64_t> masks;
};

std::unique_ptr<CodingData> make_coding(const Sampling& s, int quality) {
  auto c = std::make_unique<CodingData>();
  c->d = make_stages(s, make_picture(3), quality);
  huffman_codes(kDcLuminance, c->dc[0]), huffman_codes(kDcChrominance, c->dc[1]);
  huffman_codes(kAcLuminance, c->ac[0]), huffman_codes(kAcChrominance, c->ac[1]);
  for (int t = 0; t < 2; ++t) pack_codes(c->dc[t], c->pdc[t]), pack_codes(c->ac[t], c->pac[t]);
  const int per_mcu = s.luma + 2;
  c->coding.blocks = per_mcu;
  for (int b = 0; b < per_mcu; ++b) {
    const int comp = b < s.luma ? 0 : b - s.luma + 1;
    c->coding.component[b] = uint8_t(comp);
    c->coding.dc[b] = &c->pdc[comp == 0 ? 0 : 1], c->coding.ac[b] = &c->pac[comp == 0 ? 0 : 1];
  }
  const size_t blocks = c->d.quantised.size() / 64;
  c->masks.assign(blocks, 0);
  for (size_t b = 0; b < blocks; ++b)
    for (int k = 0; k < 64; ++k) c->masks[b] |= uint64_t{c->d.quantised[64 * b + k] != 0} << k;
  return c;
}

// The Huffman coders on the quantised blocks: the reference block by block, and the MCU coder
// from the non-zero masks the transform gives (the standard tables, luminance for component 0,
// chrominance for the others).
void entropy_stage(benchmark::State& state, const Sampling& s, int quality, bool from_masks,
                   bool bmi) {
  const std::unique_ptr<CodingData> c = make_coding(s, quality);
  const StageData& d = c->d;
  const HuffmanCodes* dc = c->dc;
  const HuffmanCodes* ac = c->ac;
  const McuCoding& coding = c->coding;
  const std::vector<uint64_t>& masks = c->masks;
  const int per_mcu = coding.blocks;
  const size_t blocks = d.quantised.size() / 64;
  std::vector<uint8_t> out(blocks * kBlockMargin);
  for (auto _ : state) {
    BitWriter w;
    w.out = out.data();
    int16_t prediction[3] = {};
    if (from_masks) {
      (bmi ? encode_mcus_bmi : encode_mcus)(w, d.quantised.data(), masks.data(),
                                            int(blocks / per_mcu), coding, prediction);
    } else {
      for (size_t b = 0; b < blocks; ++b) {
        const int comp = coding.component[b % per_mcu], t = comp == 0 ? 0 : 1;
        encode_block(w, &d.quantised[64 * b], prediction[comp], dc[t], ac[t]);
      }
    }
    w.flush_zero_padded();
    benchmark::DoNotOptimize(out.data());
  }
  set_rate(state);
}

// The Huffman decoder on what the MCU coder made of the quantised blocks (the same tables), MCU
// by MCU into blocks that hold zeros, cleared again after each MCU as the decoder does.
struct MemoryStream {
  const std::vector<uint8_t>* bytes;
  bool delivered = false;
};

Status memory_callback(void* context, int64_t, uint32_t& count, const uint8_t*& data,
                       bool& end_of_data) {
  auto& m = *static_cast<MemoryStream*>(context);
  end_of_data = m.delivered;
  count = m.delivered ? 0u : static_cast<uint32_t>(m.bytes->size());
  data = m.bytes->data();
  m.delivered = true;
  return st::ok;
}

void entropy_decode_stage(benchmark::State& state, const Sampling& s, int quality, bool bmi) {
  const std::unique_ptr<CodingData> c = make_coding(s, quality);
  const StageData& d = c->d;
  const McuCoding& coding = c->coding;
  const std::vector<uint64_t>& masks = c->masks;
  const int per_mcu = coding.blocks;
  const size_t blocks = d.quantised.size() / 64;
  const int mcus = int(blocks / per_mcu);
  std::vector<uint8_t> coded(blocks * kBlockMargin + 16);
  BitWriter w;
  w.out = coded.data();
  int16_t prediction[3] = {};
  encode_mcus(w, d.quantised.data(), masks.data(), mcus, coding, prediction);
  w.flush_zero_padded();
  coded.resize(size_t(w.out - coded.data()));
  ComponentTables tables[2];
  build_component_tables(d.scaled[0], kDcLuminance, kAcLuminance, tables[0]);
  build_component_tables(d.scaled[1], kDcChrominance, kAcChrominance, tables[1]);
  const ComponentTables* per_block[6];
  for (int b = 0; b < per_mcu; ++b) per_block[b] = &tables[coding.component[b] == 0 ? 0 : 1];
  std::vector<int16_t> mcu(size_t(per_mcu) * 64);
  for (auto _ : state) {
    MemoryStream m{&coded};
    InputSource in;
    in.reset(memory_callback, &m, int64_t(coded.size()));
    ScanDecoder scan;
    if (scan.start(in) != st::ok) std::abort();
    for (int n = 0; n < mcus; ++n) {
      if (bmi)
        scan.decode_mcu_bmi(mcu.data(), per_mcu, coding.component, per_block);
      else
        scan.decode_mcu(mcu.data(), per_mcu, coding.component, per_block);
      std::memset(mcu.data(), 0, mcu.size() * sizeof(int16_t));
    }
    benchmark::DoNotOptimize(mcu.data());
  }
  state.counters["coded_MB"] = double(coded.size()) / 1e6;
  set_rate(state);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<SimdLevel> levels;
  for (SimdLevel level : kSimdLevels)
    if (level <= cpu_simd_level()) levels.push_back(level);
  for (const Sampling& s : kSamplings)
    for (SimdLevel level : levels) {
      const std::string at = std::string("/") + s.name + "/" + simd_level_name(level);
      for (int bpp : {3, 4, 2})
        benchmark::RegisterBenchmark(("convert" + at + "/" + std::to_string(bpp) + "B").c_str(),
                                     convert_stage, level, s, bpp);
      benchmark::RegisterBenchmark(("fdct_quantise" + at).c_str(), fdct_stage, level, s);
      benchmark::RegisterBenchmark(("dequantise_idct" + at).c_str(), idct_stage, level, s);
      for (int bytes : {3, 4, 2})
        benchmark::RegisterBenchmark(
            ("colour_out" + at + "/" + std::to_string(bytes) + "B").c_str(), output_stage, level, s,
            bytes);
    }
  // The Huffman coders: the reference block coder, the MCU coder, and its build for the bit
  // manipulation instructions where the processor has them.
  const bool bmi = cpu_has_bit_manipulation();
  for (const Sampling& s : kSamplings)
    for (int q : {5, 50}) {
      const std::string at = std::string("/") + s.name + "/Q" + std::to_string(q);
      benchmark::RegisterBenchmark(("entropy_encode" + at + "/reference").c_str(), entropy_stage, s,
                                   q, false, false);
      benchmark::RegisterBenchmark(("entropy_encode" + at + "/masks").c_str(), entropy_stage, s, q,
                                   true, false);
      if (bmi)
        benchmark::RegisterBenchmark(("entropy_encode" + at + "/masks_bmi").c_str(), entropy_stage,
                                     s, q, true, true);
      benchmark::RegisterBenchmark(("entropy_decode" + at).c_str(), entropy_decode_stage, s, q,
                                   false);
      if (bmi)
        benchmark::RegisterBenchmark(("entropy_decode" + at + "/bmi").c_str(), entropy_decode_stage,
                                     s, q, true);
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
