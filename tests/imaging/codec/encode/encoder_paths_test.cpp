// The encoder's fast paths against its reference path, whole files bit for bit: the reference is
// the scalar code throughout on one thread; every vector level the processor runs, on one thread
// and on several, must write the same bytes at every quality, sampling, pixel layout, container,
// restart interval, tiling, budget and window.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/encode_memory.h"
#include "tests/support/kernel_inputs.h"
#include "tests/support/peers.h"
#include "tests/support/status_print.h"

namespace {

// The sampling set-ups of the encoder: component 0's factors and the colour space (grey: one
// component, which takes 1-byte pixels only).
struct Sampling {
  int16_t h0, v0;
  ColourSpace colour_space;
  const char* name;
};
constexpr Sampling kSamplings[] = {
    {1, 1, kColourYCbCr, "4:4:4"}, {2, 1, kColourYCbCr, "2x1"}, {2, 2, kColourYCbCr, "2x2"},
    {4, 1, kColourYCbCr, "4x1"},   {1, 1, kColourGrey, "grey"},
};

// A picture of every pixel layout from blue, green, red bytes.
struct Layouts {
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> by_size[5];
};
Layouts layouts_of(const BgrPicture& p) {
  Layouts l;
  l.width = static_cast<uint16_t>(p.width), l.height = static_cast<uint16_t>(p.height);
  for (int bpp = 1; bpp <= 4; ++bpp) l.by_size[bpp] = repack(p, bpp, 11u * bpp);
  return l;
}

// Random bytes: every coefficient large, every code long, many 0xFF bytes to stuff.
BgrPicture noise(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  BgrPicture p;
  p.name = "noise";
  p.width = width, p.height = height;
  p.bgr.resize(size_t(width) * height * 3);
  for (uint8_t& b : p.bgr) b = static_cast<uint8_t>(rng());
  return p;
}

// At most width x height pixels from the middle of a picture: enough of a photograph.
BgrPicture middle_of(const BgrPicture& p, int width, int height) {
  if (p.width <= width && p.height <= height) return p;
  BgrPicture m;
  m.name = p.name;
  m.width = std::min(width, p.width), m.height = std::min(height, p.height);
  const int left = (p.width - m.width) / 2, top = (p.height - m.height) / 2;
  for (int y = 0; y < m.height; ++y) {
    const auto row = p.bgr.begin() + (size_t(top + y) * p.width + left) * 3;
    m.bgr.insert(m.bgr.end(), row, row + size_t(m.width) * 3);
  }
  return m;
}

EncodeJob job_of(const Layouts& l, int bpp, const Sampling& s) {
  EncodeJob job;
  job.width = l.width, job.height = l.height, job.bytes_per_pixel = bpp;
  job.pixels = l.by_size[bpp];
  job.h0 = s.h0, job.v0 = s.v0, job.colour_space = s.colour_space;
  return job;
}

// Encodes job with the reference path and with every level (scalar included) on each number of
// threads, and compares.
void expect_paths_equal(EncodeJob job, const std::string& what,
                        std::initializer_list<int> threads) {
  job.engine = EngineOptions{SimdLevel::scalar, 1};
  const EncodeResult want = encode_in_memory(job);
  ASSERT_EQ(want.status, st::ok) << what;
  std::vector<SimdLevel> levels = vector_levels();
  levels.insert(levels.begin(), SimdLevel::scalar);
  for (SimdLevel level : levels)
    for (int n : threads) {
      if (level == SimdLevel::scalar && n == 1) continue;
      job.engine = EngineOptions{level, n};
      const EncodeResult got = encode_in_memory(job);
      const std::string at = what + ", " + simd_level_name(level) + ", " + std::to_string(n) +
                             (n == 1 ? " thread" : " threads");
      ASSERT_EQ(got.status, st::ok) << at;
      ASSERT_TRUE(got.file == want.file)
          << at << ": " << got.file.size() << " bytes against " << want.file.size();
    }
}

// Each sampling and pixel layout the encoder takes for a picture.
template <class Each>
void for_each_setup(const Layouts& l, Each each) {
  for (const Sampling& s : kSamplings)
    for (int bpp = 1; bpp <= 4; ++bpp) {
      if (s.colour_space == kColourGrey && bpp != 1) continue;
      each(job_of(l, bpp, s),
           std::string(s.name) + ", " + std::to_string(bpp) + " bytes per pixel");
    }
}

}  // namespace

// Every quality from 1 to 255 on a small noisy picture whose size is no multiple of any MCU (on
// three threads a few of them).
TEST(EncoderPaths, EveryQualityOnNoise) {
  const Layouts l = layouts_of(noise(45, 21, 7));
  for_each_setup(l, [](EncodeJob job, const std::string& what) {
    for (int q = 1; q <= 255; ++q) {
      job.quality = static_cast<int16_t>(q);
      const bool threaded = q <= 2 || q % 50 == 0 || q == 255;
      expect_paths_equal(
          job, what + ", quality " + std::to_string(q),
          threaded ? std::initializer_list<int>{1, 3} : std::initializer_list<int>{1});
    }
  });
}

// Containers, restart intervals, tiles, small budgets (many bands) and small windows.
TEST(EncoderPaths, ContainersRestartsTilesBandsAndWindows) {
  const Layouts l = layouts_of(noise(100, 70, 8));
  for_each_setup(l, [](EncodeJob job, const std::string& what) {
    for (Container container : {kContainerBare, kContainerJfif, kContainerTiff})
      for (uint16_t restart : {0, 1, 7})
        for (int16_t q : {2, 50}) {
          job.container = container, job.restart_interval = restart, job.quality = q;
          const std::string at = what + ", container " + std::to_string(container) + ", restart " +
                                 std::to_string(restart) + ", quality " + std::to_string(q);
          job.budget = 8u << 20, job.window_size = 65535;
          job.tile_width = job.tile_height = 0xFFFF;
          expect_paths_equal(job, at, {1, 2, 8});
          job.budget = 100u * 4 * 16, job.window_size = 333;
          expect_paths_equal(job, at + ", small budget and window", {1, 3});
          job.tile_width = 32, job.tile_height = 32;
          expect_paths_equal(job, at + ", 32 x 32 tiles", {1, 3});
          job.budget = 8u << 20, job.window_size = 65535;
          expect_paths_equal(job, at + ", 32 x 32 tiles in one band", {1, 5});
        }
  });
}

// The repository's and the samples folder's photographs and TGA files, at a few qualities.
TEST(EncoderPaths, RealPictures) {
  bool complete = false;
  const std::vector<BgrPicture> pictures = real_pictures(complete);
  ASSERT_FALSE(pictures.empty()) << "rose.tga of the repository is missing";
  for (const BgrPicture& p : pictures) {
    const Layouts l = layouts_of(middle_of(p, 333, 222));
    for_each_setup(l, [&](EncodeJob job, const std::string& what) {
      for (int16_t q : {1, 5, 30, 50, 110, 255}) {
        job.quality = q;
        expect_paths_equal(job, p.name + ", " + what + ", quality " + std::to_string(q), {1, 4});
      }
    });
  }
  if (!complete) {
    REQUIRE_SAMPLES();
    REQUIRE_LIBJPEG();
  }
}

// Budgets from too small for a band up to a whole picture: on threads the encoder starts, fails
// and takes bands narrower than the picture (which the driver refuses) exactly where it does on
// one thread, and writes the same bytes.
TEST(EncoderPaths, ThreadsPlanAsOneThreadWhereTheBandsAreNarrowOrTooSmall) {
  const Layouts l = layouts_of(noise(200, 64, 12));
  for (const Sampling& s : kSamplings) {
    EncodeJob job = job_of(l, s.colour_space == kColourGrey ? 1 : 3, s);
    for (uint32_t budget = 200; budget <= 200u * 3 * 80; budget = budget * 5 / 4) {
      job.budget = budget;
      job.engine = EngineOptions{cpu_simd_level(), 1};
      const EncodeResult one = encode_in_memory(job);
      job.engine = EngineOptions{cpu_simd_level(), 4};
      const EncodeResult four = encode_in_memory(job);
      const std::string at = std::string(s.name) + ", budget " + std::to_string(budget);
      ASSERT_EQ(four.status, one.status) << at;
      if (one.status != st::ok) continue;
      EXPECT_EQ(four.band_width < 200, one.band_width < 200) << at;
      EXPECT_TRUE(four.file == one.file) << at;
    }
  }
}
