// The encoder's vector kernels against the scalar code, bit for bit, at every instruction-set
// level the processor runs.
#include "imaging/codec/encode/encode_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/encode/quality.h"
#include "tests/support/kernel_inputs.h"
#include "tests/support/peers.h"
#include "tests/support/status_print.h"

namespace {

// The converter set-ups the encoder makes: variant, MCU size, luminance and chroma blocks.
struct Setup {
  ConvertVariant variant;
  int width, height, luma, chroma;
  const char* name;
};
constexpr Setup kSetups[] = {
    {ConvertVariant::grey, 8, 8, 1, 0, "grey"},
    {ConvertVariant::grey_to_ycc, 8, 8, 1, 2, "grey as 4:4:4"},
    {ConvertVariant::grey_to_ycc, 16, 8, 2, 2, "grey as 2x1"},
    {ConvertVariant::grey_to_ycc, 16, 16, 4, 2, "grey as 2x2"},
    {ConvertVariant::grey_to_ycc, 32, 8, 4, 2, "grey as 4x1"},
    {ConvertVariant::ycc444, 8, 8, 1, 2, "4:4:4"},
    {ConvertVariant::ycc2x1, 16, 8, 2, 2, "2x1"},
    {ConvertVariant::ycc2x2, 16, 16, 4, 2, "2x2"},
    {ConvertVariant::ycc4x1, 32, 8, 4, 2, "4x1"},
};

bool is_grey(const Setup& s) {
  return s.variant == ConvertVariant::grey || s.variant == ConvertVariant::grey_to_ycc;
}

McuConverter converter(const Setup& s, int bytes_per_pixel) {
  McuConverter c;
  c.variant = s.variant;
  c.bytes_per_pixel = bytes_per_pixel;
  c.mcu_width = s.width, c.mcu_height = s.height;
  c.luma_blocks = s.luma, c.chroma_blocks = s.chroma;
  return c;
}

// Converts every whole MCU row of a picture (width x height pixels of c.bytes_per_pixel bytes)
// with the kernels, one call per MCU row.
std::vector<int16_t> convert_picture(const EncodeKernels& k, const McuConverter& c,
                                     const std::vector<uint8_t>& pixels, int width, int height) {
  const int mcus = width / c.mcu_width;
  const size_t row_bytes = size_t(width) * c.bytes_per_pixel;
  const size_t per_row = size_t(mcus) * 64 * (c.luma_blocks + c.chroma_blocks);
  std::vector<int16_t> out;
  for (int y = 0; y + c.mcu_height <= height; y += c.mcu_height) {
    const uint8_t* rows[16];
    for (int r = 0; r < c.mcu_height; ++r) rows[r] = pixels.data() + (y + r) * row_bytes;
    std::vector<int16_t> blocks(per_row, 0x5555);
    k.convert(c, rows, mcus, blocks.data());
    out.insert(out.end(), blocks.begin(), blocks.end());
  }
  return out;
}

// The first sample where two conversions differ, as text; empty when equal.
std::string first_difference(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
  if (want.size() != got.size()) return "sizes differ";
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return "sample " + std::to_string(i) + " (block " + std::to_string(i / 64) + ", position " +
             std::to_string(i % 64) + "): scalar " + std::to_string(want[i]) + ", vector " +
             std::to_string(got[i]);
  return "";
}

// Every set-up and pixel size of a picture given as pixels of each size.
void expect_conversions_equal(const std::vector<uint8_t>* by_size, int width, int height,
                              const std::string& what) {
  const EncodeKernels scalar = select_encode_kernels(SimdLevel::scalar);
  for (const Setup& s : kSetups)
    for (int bpp = 1; bpp <= 4; ++bpp) {
      if (is_grey(s) != (bpp == 1)) continue;
      const McuConverter c = converter(s, bpp);
      const std::vector<uint8_t>& pixels = by_size[bpp];
      const std::vector<int16_t> want = convert_picture(scalar, c, pixels, width, height);
      for (SimdLevel level : vector_levels()) {
        const std::vector<int16_t> got =
            convert_picture(select_encode_kernels(level), c, pixels, width, height);
        EXPECT_EQ(first_difference(want, got), "")
            << what << ", " << s.name << ", " << bpp << " bytes per pixel, "
            << simd_level_name(level);
      }
    }
}

void expect_conversions_equal(const BgrPicture& picture, const std::string& what) {
  std::vector<uint8_t> by_size[5];
  for (int bpp = 1; bpp <= 4; ++bpp) by_size[bpp] = repack(picture, bpp, 7u * bpp);
  expect_conversions_equal(by_size, picture.width, picture.height, what);
}

}  // namespace

TEST(EncodeKernels, SelectionFollowsTheProcessorAndSqz4Simd) {
  EXPECT_EQ(select_encode_kernels(SimdLevel::scalar).level, SimdLevel::scalar);
  for (SimdLevel level : vector_levels()) EXPECT_EQ(select_encode_kernels(level).level, level);
  EXPECT_EQ(select_encode_kernels(SimdLevel::avx2).level, cpu_simd_level());
  ASSERT_EQ(setenv("SQZ4_SIMD", "0", 1), 0);
  EXPECT_EQ(select_encode_kernels().level, SimdLevel::scalar);
  ASSERT_EQ(setenv("SQZ4_SIMD", "sse2", 1), 0);
  EXPECT_EQ(select_encode_kernels().level,
            cpu_simd_level() < SimdLevel::sse2 ? cpu_simd_level() : SimdLevel::sse2);
  ASSERT_EQ(unsetenv("SQZ4_SIMD"), 0);
  EXPECT_EQ(select_encode_kernels().level, cpu_simd_level());
}

// Random bytes, bytes of only 0 and 255 (the largest sums and differences), and sweeps that take
// every component through all 256 values (and every 16-bit word), so that every conversion table
// entry is met.
TEST(EncodeKernels, ColourConversionOfRandomExtremeAndEveryValue) {
  if (vector_levels().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  constexpr int kWidth = 96, kHeight = 48;  // three 32-pixel MCUs, three 16-row MCUs
  std::mt19937 rng(16);
  std::uniform_int_distribution<int> byte(0, 255);
  const struct {
    const char* name;
    int (*value)(std::mt19937&, std::uniform_int_distribution<int>&, size_t);
  } patterns[] = {
      {"random bytes",
       [](std::mt19937& r, std::uniform_int_distribution<int>& b, size_t) { return b(r); }},
      {"0 and 255", [](std::mt19937& r, std::uniform_int_distribution<int>& b,
                       size_t) { return b(r) < 128 ? 0 : 255; }},
      {"all 0", [](std::mt19937&, std::uniform_int_distribution<int>&, size_t) { return 0; }},
      {"all 255", [](std::mt19937&, std::uniform_int_distribution<int>&, size_t) { return 255; }},
      // Byte i of the picture: each component of each pixel layout runs through every value.
      {"sweep", [](std::mt19937&, std::uniform_int_distribution<int>&,
                   size_t i) { return int((i * 7 + i / 256 * 13) & 255); }},
  };
  for (const auto& pattern : patterns) {
    std::vector<uint8_t> by_size[5];
    for (int bpp = 1; bpp <= 4; ++bpp) {
      by_size[bpp].resize(size_t(kWidth) * kHeight * bpp);
      for (size_t i = 0; i < by_size[bpp].size(); ++i)
        by_size[bpp][i] = static_cast<uint8_t>(pattern.value(rng, byte, i));
    }
    expect_conversions_equal(by_size, kWidth, kHeight, pattern.name);
  }
  // Every 16-bit word once (bit 15 set and clear), every byte value in every position.
  std::vector<uint8_t> by_size[5];
  constexpr int kWide = 256, kHigh = 256;
  for (int bpp = 1; bpp <= 4; ++bpp) {
    by_size[bpp].resize(size_t(kWide) * kHigh * bpp);
    for (size_t i = 0; i < by_size[bpp].size(); ++i)
      by_size[bpp][i] = bpp == 2 ? static_cast<uint8_t>(i % 2 ? i / 512 : i / 2)
                                 : static_cast<uint8_t>(i * 5 + i / (256 * bpp));
  }
  expect_conversions_equal(by_size, kWide, kHigh, "every value");
}

TEST(EncodeKernels, ColourConversionOfRealPictures) {
  if (vector_levels().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  bool complete = false;
  const std::vector<BgrPicture> pictures = real_pictures(complete);
  ASSERT_FALSE(pictures.empty()) << "rose.tga of the repository is missing";
  for (const BgrPicture& p : pictures) expect_conversions_equal(p, p.name);
  if (!complete) {
    REQUIRE_SAMPLES();
    REQUIRE_LIBJPEG();
  }
}

namespace {

// The luminance and chrominance encoder tables of quality q.
struct QualityTables {
  EncoderTable luma, chroma;
  explicit QualityTables(int16_t q) {
    uint8_t scaled[64];
    EXPECT_EQ(scale_table(kLuminanceQuant, q, scaled), st::ok);
    build_encoder_table(scaled, luma);
    EXPECT_EQ(scale_table(kChrominanceQuant, q, scaled), st::ok);
    build_encoder_table(scaled, chroma);
  }
};

// The blocks as MCUs of three blocks (Y, Cb, Cr) through the scalar and each vector kernel.
void expect_fdct_equal(const std::vector<int16_t>& blocks, int16_t q, const std::string& what) {
  const QualityTables t(q);
  const McuQuantTables tables{3, {&t.luma, &t.chroma, &t.chroma}};
  const int mcus = static_cast<int>(blocks.size() / (64 * 3));
  std::vector<int16_t> want(blocks.begin(), blocks.begin() + 64 * 3 * mcus);
  std::vector<uint64_t> want_nonzero(3 * mcus);
  select_encode_kernels(SimdLevel::scalar)
      .fdct_quantise(want.data(), mcus, tables, want_nonzero.data());
  for (SimdLevel level : vector_levels()) {
    const EncodeKernels k = select_encode_kernels(level);
    std::vector<int16_t> got(blocks.begin(), blocks.begin() + 64 * 3 * mcus);
    std::vector<uint64_t> nonzero(3 * mcus, 0x5555);
    k.fdct_quantise(got.data(), mcus, tables, nonzero.data());
    ASSERT_EQ(first_difference(want, got), "")
        << what << ", quality " << q << ", " << simd_level_name(level);
    ASSERT_EQ(nonzero, want_nonzero) << what << ", quality " << q << ", " << simd_level_name(level);
    // One MCU at a time and without masks gives the same.
    std::vector<int16_t> single(blocks.begin(), blocks.begin() + 64 * 3 * mcus);
    for (int m = 0; m < mcus; ++m) k.fdct_quantise(single.data() + 64 * 3 * m, 1, tables, nullptr);
    ASSERT_EQ(first_difference(want, single), "")
        << what << " by single MCUs, quality " << q << ", " << simd_level_name(level);
  }
}

}  // namespace

// Every quality from 1 to 255 (scaled tables 2..255), on samples of the full 16-bit range (whose
// sums wrap), of the range the colour conversion gives, and of small values that meet the
// dead-zone thresholds, and on blocks of extreme values.
TEST(EncodeKernels, ForwardDctAtEveryQuality) {
  if (vector_levels().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  std::mt19937 rng(5);
  for (int limit : {32768, 16392, 600, 40}) {
    std::vector<int16_t> blocks = extreme_blocks();
    const std::vector<int16_t> random = random_blocks(60, limit, rng);
    blocks.insert(blocks.end(), random.begin(), random.end());
    blocks.resize(blocks.size() / (64 * 3) * 64 * 3);
    for (int q = 1; q <= 255; ++q)
      expect_fdct_equal(blocks, static_cast<int16_t>(q), "limit " + std::to_string(limit));
  }
}

// Blocks of real pictures as the scalar conversion makes them, through every quality.
TEST(EncodeKernels, ForwardDctOfRealPictures) {
  if (vector_levels().empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  bool complete = false;
  const std::vector<BgrPicture> pictures = real_pictures(complete);
  ASSERT_FALSE(pictures.empty()) << "rose.tga of the repository is missing";
  const EncodeKernels scalar = select_encode_kernels(SimdLevel::scalar);
  for (const BgrPicture& p : pictures) {
    const McuConverter c = converter(kSetups[5], 3);  // 4:4:4: Y, Cb, Cr per MCU
    const std::vector<uint8_t> pixels = repack(p, 3, 1);
    std::vector<int16_t> blocks = convert_picture(scalar, c, pixels, p.width, p.height);
    if (blocks.size() > 64 * 3 * 400) blocks.resize(64 * 3 * 400);  // enough of a photograph
    for (int q = 1; q <= 255; ++q) expect_fdct_equal(blocks, static_cast<int16_t>(q), p.name);
  }
  if (!complete) {
    REQUIRE_SAMPLES();
    REQUIRE_LIBJPEG();
  }
}
