// The decoder's vector kernels against the scalar code, bit for bit, at every instruction-set
// level the processor runs.
#include "imaging/codec/decode/decode_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/encode/encode_kernels.h"
#include "imaging/codec/encode/quality.h"
#include "tests/support/kernel_inputs.h"
#include "tests/support/peers.h"
#include "tests/support/status_print.h"

namespace {

template <class T>
std::string first_difference(const std::vector<T>& want, const std::vector<T>& got) {
  if (want.size() != got.size()) return "sizes differ";
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return "element " + std::to_string(i) + ": scalar " + std::to_string(want[i]) + ", vector " +
             std::to_string(got[i]);
  return "";
}

// Dequantisation tables: the scaled luminance and chrominance tables of quality q.
struct QualityTables {
  DequantTable luma, chroma;
  explicit QualityTables(int16_t q) {
    uint8_t scaled[64];
    EXPECT_EQ(scale_table(kLuminanceQuant, q, scaled), st::ok);
    build_dequant_table(scaled, luma);
    EXPECT_EQ(scale_table(kChrominanceQuant, q, scaled), st::ok);
    build_dequant_table(scaled, chroma);
  }
};

// Both engines' tables of quality q, luminance first, for coding real pictures' blocks.
struct CodingTables {
  EncoderTable encoder[2];
  DequantTable decoder[2];
  explicit CodingTables(int16_t q) {
    for (int t = 0; t < 2; ++t) {
      uint8_t scaled[64];
      EXPECT_EQ(scale_table(t == 0 ? kLuminanceQuant : kChrominanceQuant, q, scaled), st::ok);
      build_encoder_table(scaled, encoder[t]);
      build_dequant_table(scaled, decoder[t]);
    }
  }
};

// Natural-order blocks into zig-zag order.
std::vector<int16_t> to_zigzag(const std::vector<int16_t>& natural) {
  std::vector<int16_t> zz(natural.size());
  for (size_t b = 0; b < natural.size(); b += 64)
    for (int i = 0; i < 64; ++i) zz[b + i] = natural[b + kZigzag[i]];
  return zz;
}

// The blocks (quantised coefficients in natural order) as MCUs of three blocks through the three
// transforms, scalar and vector, whole and one MCU at a time, in place and apart.
void expect_transforms_equal(const std::vector<int16_t>& natural, const DequantTable& luma,
                             const DequantTable& chroma, const std::string& what) {
  const McuDequantTables tables{3, {&luma, &chroma, &chroma}};
  const int mcus = static_cast<int>(natural.size() / (64 * 3));
  const int count = 3 * mcus;
  const std::vector<int16_t> zigzag = to_zigzag(natural);
  const DecodeKernels scalar = select_decode_kernels(SimdLevel::scalar);
  std::vector<int16_t> want_zz = zigzag, want_nat = natural, want_plain = natural;
  scalar.dequantise_transform(want_zz.data(), mcus, tables);
  scalar.dequantise_transform_natural(want_nat.data(), want_nat.data(), mcus, tables);
  scalar.transform(want_plain.data(), count);
  ASSERT_EQ(first_difference(want_zz, want_nat), "") << what << ": the scalar orders disagree";
  std::vector<int16_t> scalar_apart(natural.size(), 0x5A5A);
  scalar.dequantise_transform_natural(natural.data(), scalar_apart.data(), mcus, tables);
  ASSERT_EQ(first_difference(want_nat, scalar_apart), "") << what << ": scalar, apart";
  for (SimdLevel level : vector_levels()) {
    const DecodeKernels k = select_decode_kernels(level);
    const std::string where = what + ", " + simd_level_name(level);
    std::vector<int16_t> zz = zigzag, nat = natural, plain = natural;
    k.dequantise_transform(zz.data(), mcus, tables);
    ASSERT_EQ(first_difference(want_zz, zz), "") << where << ", zig-zag input";
    k.dequantise_transform_natural(nat.data(), nat.data(), mcus, tables);
    ASSERT_EQ(first_difference(want_nat, nat), "") << where << ", natural input";
    // Into a buffer of its own, the coefficients left as they were.
    std::vector<int16_t> apart(natural.size(), 0x5A5A);
    k.dequantise_transform_natural(natural.data(), apart.data(), mcus, tables);
    ASSERT_EQ(first_difference(want_nat, apart), "") << where << ", natural input apart";
    k.transform(plain.data(), count);
    ASSERT_EQ(first_difference(want_plain, plain), "") << where << ", dequantised input";
    std::vector<int16_t> single = zigzag;
    for (int m = 0; m < mcus; ++m) k.dequantise_transform(single.data() + 64 * 3 * m, 1, tables);
    ASSERT_EQ(first_difference(want_zz, single), "") << where << ", one MCU at a time";
  }
}

// Blocks with only a DC value, with a DC value and one AC value in the first row or column, and
// with a few random coefficients: the inputs of the transform's AC-free shortcuts.
std::vector<int16_t> sparse_blocks(int count, std::mt19937& rng) {
  std::uniform_int_distribution<int> value(-2047, 2047), position(1, 63), coin(0, 3);
  std::vector<int16_t> blocks;
  for (int i = 0; i < count; ++i) {
    int16_t b[64] = {};
    b[0] = static_cast<int16_t>(value(rng));
    switch (coin(rng)) {
      case 1:
        b[position(rng) % 8] = static_cast<int16_t>(value(rng));
        break;
      case 2:
        b[8 * (position(rng) % 8)] = static_cast<int16_t>(value(rng));
        break;
      case 3:
        for (int k = 0; k < 4; ++k) b[position(rng)] = static_cast<int16_t>(value(rng) / 8);
        break;
      default:
        break;
    }
    blocks.insert(blocks.end(), b, b + 64);
  }
  return blocks;
}

std::vector<int16_t> whole_mcus(std::vector<int16_t> blocks, int blocks_per_mcu) {
  blocks.resize(blocks.size() / (64 * blocks_per_mcu) * 64 * blocks_per_mcu);
  return blocks;
}

}  // namespace

TEST(DecodeKernels, SelectionFollowsTheProcessorAndSqz4Simd) {
  EXPECT_EQ(select_decode_kernels(SimdLevel::scalar).level, SimdLevel::scalar);
  for (SimdLevel level : vector_levels()) EXPECT_EQ(select_decode_kernels(level).level, level);
  ASSERT_EQ(setenv("SQZ4_SIMD", "0", 1), 0);
  EXPECT_EQ(select_decode_kernels().level, SimdLevel::scalar);
  ASSERT_EQ(setenv("SQZ4_SIMD", "ssse3", 1), 0);
  EXPECT_EQ(select_decode_kernels().level,
            cpu_simd_level() < SimdLevel::ssse3 ? cpu_simd_level() : SimdLevel::ssse3);
  ASSERT_EQ(unsetenv("SQZ4_SIMD"), 0);
  EXPECT_EQ(select_decode_kernels().level, cpu_simd_level());
}

// Every quality's tables (quantisers 2..255 and the 1 that quality 1 gives in the DC entry), and
// tables of random quantisers 1..255 as files may carry them, on coefficients of the full 16-bit
// range (corrupt data), of the range real data has, sparse blocks and extreme blocks.
TEST(DecodeKernels, InverseDctAtEveryQuality) {
  if (vector_levels().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  std::mt19937 rng(11);
  std::vector<int16_t> blocks = extreme_blocks();
  for (int limit : {32768, 1024, 64, 4}) {
    const std::vector<int16_t> more = random_blocks(30, limit, rng);
    blocks.insert(blocks.end(), more.begin(), more.end());
  }
  const std::vector<int16_t> sparse = sparse_blocks(90, rng);
  blocks.insert(blocks.end(), sparse.begin(), sparse.end());
  blocks = whole_mcus(blocks, 3);
  for (int q = 1; q <= 255; ++q) {
    const QualityTables t(static_cast<int16_t>(q));
    expect_transforms_equal(blocks, t.luma, t.chroma, "quality " + std::to_string(q));
  }
  std::uniform_int_distribution<int> quantiser(1, 255);
  for (int i = 0; i < 40; ++i) {
    uint8_t a[64], b[64];
    for (int k = 0; k < 64; ++k) a[k] = uint8_t(quantiser(rng)), b[k] = uint8_t(quantiser(rng));
    DequantTable ta, tb;
    build_dequant_table(a, ta);
    build_dequant_table(b, tb);
    expect_transforms_equal(blocks, ta, tb, "random tables " + std::to_string(i));
  }
}

// Coefficients of real pictures as the scalar encoder quantises them, decoded with the same
// quality's tables.
TEST(DecodeKernels, InverseDctOfRealPictures) {
  if (vector_levels().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  bool complete = false;
  const std::vector<BgrPicture> pictures = real_pictures(complete);
  ASSERT_FALSE(pictures.empty()) << "rose.tga of the repository is missing";
  const EncodeKernels enc = select_encode_kernels(SimdLevel::scalar);
  McuConverter c;
  c.variant = ConvertVariant::ycc444, c.bytes_per_pixel = 3, c.mcu_width = c.mcu_height = 8;
  c.luma_blocks = 1, c.chroma_blocks = 2;
  for (const BgrPicture& p : pictures) {
    const std::vector<uint8_t> pixels = repack(p, 3, 1);
    const int mcus = std::min(p.width / 8, 40);
    for (int q : {1, 2, 5, 13, 30, 50, 75, 100, 150, 255}) {
      const CodingTables tables(static_cast<int16_t>(q));
      const EncoderTable* et = tables.encoder;
      const DequantTable* dt = tables.decoder;
      const McuQuantTables qt{3, {&et[0], &et[1], &et[1]}};
      for (int y = 0; y + 8 <= p.height && y < 80; y += 8) {
        const uint8_t* rows[8];
        for (int r = 0; r < 8; ++r) rows[r] = pixels.data() + size_t(y + r) * p.width * 3;
        std::vector<int16_t> blocks(size_t(mcus) * 3 * 64);
        enc.convert(c, rows, mcus, blocks.data());
        enc.fdct_quantise(blocks.data(), mcus, qt, nullptr);
        // Back to natural order for the comparison helper, which makes the zig-zag input.
        std::vector<int16_t> natural(blocks.size());
        for (size_t b = 0; b < blocks.size(); b += 64)
          for (int i = 0; i < 64; ++i) natural[b + kZigzag[i]] = blocks[b + i];
        expect_transforms_equal(natural, dt[0], dt[1], p.name + ", quality " + std::to_string(q));
      }
    }
  }
  if (!complete) {
    REQUIRE_SAMPLES();
    REQUIRE_LIBJPEG();
  }
}

namespace {

struct OutputSetup {
  OutputVariant variant;
  int width, height, luma;
  const char* name;
};
constexpr OutputSetup kOutputs[] = {
    {OutputVariant::grey, 8, 8, 1, "grey"},        {OutputVariant::one_by_one, 8, 8, 1, "1x1"},
    {OutputVariant::two_by_one, 16, 8, 2, "2x1"},  {OutputVariant::two_by_two, 16, 16, 4, "2x2"},
    {OutputVariant::four_by_one, 32, 8, 4, "4x1"},
};

int blocks_per_mcu(const OutputSetup& s) {
  return s.variant == OutputVariant::grey ? 1 : s.luma + 2;
}

// The pixels of mcus MCUs (blocks in MCU order) into rows pre-filled with a pattern, so that
// bytes a conversion must leave alone are compared too.
std::vector<uint8_t> convert_batch(const DecodeKernels& k, const ColourOutput& c,
                                   const int16_t* blocks, int mcus, int columns, int row_count) {
  const size_t row_bytes = size_t(mcus) * c.mcu_width * c.pixel_bytes + 7;
  std::vector<uint8_t> out(row_bytes * c.mcu_height);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 37 + 11);
  uint8_t* rows[16];
  for (int r = 0; r < c.mcu_height; ++r) rows[r] = out.data() + r * row_bytes;
  k.convert(c, blocks, mcus, rows, columns, row_count);
  return out;
}

// Every variant and pixel size, whole and cut batches, for the MCUs that make(setup) gives (blocks
// in the MCU order of the variant).
template <class Make>
void expect_outputs_equal(const Make& make, const std::string& what) {
  const DecodeKernels scalar = select_decode_kernels(SimdLevel::scalar);
  for (const OutputSetup& s : kOutputs) {
    const std::vector<int16_t> samples = make(s);
    const size_t per_mcu = 64 * size_t(blocks_per_mcu(s));
    const int mcus = static_cast<int>(samples.size() / per_mcu);
    for (int bytes = 1; bytes <= 4; ++bytes) {
      ColourOutput c;
      c.variant = s.variant, c.pixel_bytes = bytes;
      c.mcu_width = s.width, c.mcu_height = s.height, c.luma_blocks = s.luma;
      for (int first = 0; first < mcus; first += 6) {
        const int n = std::min(6, mcus - first);
        const int16_t* blocks = samples.data() + first * per_mcu;
        const int full = n * s.width;
        const int cuts[][2] = {{full, s.height},
                               {full - 3, s.height},
                               {full - s.width + 1, s.height - 1},
                               {full, 1},
                               {5, s.height}};
        for (const auto& cut : cuts) {
          if (cut[0] < 1) continue;
          const std::vector<uint8_t> want = convert_batch(scalar, c, blocks, n, cut[0], cut[1]);
          for (SimdLevel level : vector_levels()) {
            const std::vector<uint8_t> got =
                convert_batch(select_decode_kernels(level), c, blocks, n, cut[0], cut[1]);
            ASSERT_EQ(first_difference(want, got), "")
                << what << ", " << s.name << ", " << bytes << " bytes, " << cut[0] << " x "
                << cut[1] << " pixels, MCUs from " << first << ", " << simd_level_name(level);
          }
        }
      }
    }
  }
}

}  // namespace

// Samples of the full 16-bit range, samples near the clamping limits of the colour sums, and
// MCUs whose Cb and Cr blocks together take every 16-bit value (every entry of both chroma tables)
// while the luminance runs through every value too.
TEST(DecodeKernels, ColourOutputOfRandomExtremeAndEveryValue) {
  if (vector_levels().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> any(-32768, 32767), near(-300, 300), pick(0, 5);
  const int limits[] = {-32768, -16384, 0, 16383, 16384, 32767};
  expect_outputs_equal(
      [&](const OutputSetup& s) {
        std::vector<int16_t> samples(64 * blocks_per_mcu(s) * 30);
        for (int16_t& v : samples) v = static_cast<int16_t>(any(rng));
        return samples;
      },
      "random samples");
  expect_outputs_equal(
      [&](const OutputSetup& s) {
        std::vector<int16_t> samples(64 * blocks_per_mcu(s) * 30);
        for (int16_t& v : samples) v = static_cast<int16_t>(limits[pick(rng)] + near(rng));
        return samples;
      },
      "samples near the limits");
  expect_outputs_equal(
      [](const OutputSetup& s) {
        const int per_mcu = blocks_per_mcu(s);
        std::vector<int16_t> samples;
        uint32_t luma = 0;
        for (uint32_t m = 0; m < 1024; ++m)
          for (int b = 0; b < per_mcu; ++b)
            for (uint32_t k = 0; k < 64; ++k) {
              const bool chroma = s.variant != OutputVariant::grey && b >= s.luma;
              const uint32_t v = !chroma       ? 40503u * luma++
                                 : b == s.luma ? 64 * m + k
                                               : 40503u * (64 * m + k);  // another order
              samples.push_back(static_cast<int16_t>(v & 0xFFFF));
            }
        return samples;
      },
      "every value");
}

// Colour sums past the 16-bit range give the byte they stand for at every level: the brightest
// luminance with the strongest red part is full red (not black), the darkest with the strongest
// negative red part no red (not full red); the other channels as the sums give them.
TEST(DecodeKernels, ColourSumsPastTheSixteenBitRangeSaturate) {
  struct Case {
    int16_t luma, cr;
    uint8_t blue, green, red;
  };
  const Case cases[] = {{32767, 32767, 255, 165, 255}, {-32768, -32768, 0, 91, 0}};
  std::vector<SimdLevel> levels = vector_levels();
  levels.insert(levels.begin(), SimdLevel::scalar);
  for (const Case& t : cases) {
    std::vector<int16_t> blocks(3 * 64, 0);
    std::fill(blocks.begin(), blocks.begin() + 64, t.luma);
    std::fill(blocks.begin() + 128, blocks.end(), t.cr);
    ColourOutput c;
    c.variant = OutputVariant::one_by_one, c.pixel_bytes = 3;
    c.mcu_width = 8, c.mcu_height = 8, c.luma_blocks = 1;
    for (SimdLevel level : levels) {
      const std::vector<uint8_t> out =
          convert_batch(select_decode_kernels(level), c, blocks.data(), 1, 8, 8);
      SCOPED_TRACE(std::string(simd_level_name(level)) + ", luma " + std::to_string(t.luma));
      EXPECT_EQ(out[0], t.blue);
      EXPECT_EQ(out[1], t.green);
      EXPECT_EQ(out[2], t.red);
    }
  }
}

// Samples that the scalar decoder stages make of real pictures' coefficients.
TEST(DecodeKernels, ColourOutputOfRealPictures) {
  if (vector_levels().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  bool complete = false;
  const std::vector<BgrPicture> pictures = real_pictures(complete);
  ASSERT_FALSE(pictures.empty()) << "rose.tga of the repository is missing";
  const EncodeKernels enc = select_encode_kernels(SimdLevel::scalar);
  const DecodeKernels dec = select_decode_kernels(SimdLevel::scalar);
  // Coded as 2 x 2 (four luminance blocks, Cb, Cr), which every variant then reads as its own.
  McuConverter c;
  c.variant = ConvertVariant::ycc2x2, c.bytes_per_pixel = 3, c.mcu_width = c.mcu_height = 16;
  c.luma_blocks = 4, c.chroma_blocks = 2;
  for (const BgrPicture& p : pictures) {
    if (p.width < 16 || p.height < 16) continue;
    const std::vector<uint8_t> pixels = repack(p, 3, 1);
    const int mcus = std::min(p.width / 16, 24);
    std::vector<int16_t> samples;
    for (int q : {2, 30}) {
      const CodingTables tables(static_cast<int16_t>(q));
      const EncoderTable* et = tables.encoder;
      const DequantTable* dt = tables.decoder;
      const McuQuantTables qt{6, {&et[0], &et[0], &et[0], &et[0], &et[1], &et[1]}};
      const McuDequantTables dq{6, {&dt[0], &dt[0], &dt[0], &dt[0], &dt[1], &dt[1]}};
      for (int y = 0; y + 16 <= p.height && y < 64; y += 16) {
        const uint8_t* rows[16];
        for (int r = 0; r < 16; ++r) rows[r] = pixels.data() + size_t(y + r) * p.width * 3;
        std::vector<int16_t> blocks(size_t(mcus) * 6 * 64);
        enc.convert(c, rows, mcus, blocks.data());
        enc.fdct_quantise(blocks.data(), mcus, qt, nullptr);
        dec.dequantise_transform(blocks.data(), mcus, dq);
        samples.insert(samples.end(), blocks.begin(), blocks.end());
      }
    }
    expect_outputs_equal([&](const OutputSetup&) { return samples; }, p.name);
  }
  if (!complete) {
    REQUIRE_SAMPLES();
    REQUIRE_LIBJPEG();
  }
}
