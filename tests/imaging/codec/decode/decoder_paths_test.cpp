// The decoder's fast paths against its reference path, every byte of every band row: the
// reference is the scalar code throughout on one thread; every vector level the processor runs,
// on one thread and on several, must leave the same bytes, at every quality, sampling, pixel size,
// container, restart interval, tiling, budget and input buffer, on files of our encoder, of
// cjpeg and of cameras, whole, cut short and damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "imaging/codec/common/codec_params.h"
#include "tests/support/decode_memory.h"
#include "tests/support/encode_memory.h"
#include "tests/support/files.h"
#include "tests/support/kernel_inputs.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"

namespace {

// How a file is decoded besides the engine.
struct Decoding {
  int container = kContainerJfif;
  int pixel_bytes = 3;
  uint32_t budget = 8u << 20;
  uint32_t input_buffer = 65504;
};

std::string describe(const Decoding& d) {
  return "container " + std::to_string(d.container) + ", " + std::to_string(d.pixel_bytes) +
         " bytes per pixel, budget " + std::to_string(d.budget) + ", input " +
         std::to_string(d.input_buffer);
}

// Decodes with the reference path and with every level on each number of threads, and compares
// status and bytes.
void expect_paths_equal(const std::string& path, const Decoding& d, const std::string& what,
                        std::initializer_list<int> threads) {
  const RawDecode want =
      decode_raw_rows(path, d.container, d.pixel_bytes, EngineOptions{SimdLevel::scalar, 1},
                      d.budget, d.input_buffer);
  std::vector<SimdLevel> levels = vector_levels();
  levels.insert(levels.begin(), SimdLevel::scalar);
  for (SimdLevel level : levels)
    for (int n : threads) {
      if (level == SimdLevel::scalar && n == 1) continue;
      const RawDecode got = decode_raw_rows(path, d.container, d.pixel_bytes,
                                            EngineOptions{level, n}, d.budget, d.input_buffer);
      const std::string at = what + ", " + describe(d) + ", " + simd_level_name(level) + ", " +
                             std::to_string(n) + (n == 1 ? " thread" : " threads");
      ASSERT_EQ(got.status, want.status) << at;
      ASSERT_EQ(got.bands, want.bands) << at;
      ASSERT_TRUE(got.rows == want.rows) << at;
    }
}

// A noisy picture (large coefficients, long codes) and a smooth one, as blue, green, red.
EncodeJob picture_job(uint16_t w, uint16_t h, bool noisy, uint32_t seed) {
  std::mt19937 rng(seed);
  EncodeJob job;
  job.width = w, job.height = h;
  job.pixels.resize(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int smooth = int(128 + 90 * std::sin(x / 9.0 + c) * std::cos(y / 7.0 - c));
        job.pixels[(size_t(y) * w + x) * 3 + c] =
            static_cast<uint8_t>(noisy ? (smooth + int(rng() % 96) - 48) & 255 : smooth);
      }
  return job;
}

// Encodes a job and writes it to a scratch file.
std::string encoded(const ScratchDir& dir, const EncodeJob& job, const std::string& name) {
  const EncodeResult r = encode_in_memory(job);
  EXPECT_EQ(r.status, st::ok) << name;
  write_file(dir.file(name), r.file);
  return dir.file(name);
}

struct Sampling {
  int16_t h0, v0;
};
constexpr Sampling kSamplings[] = {{1, 1}, {2, 1}, {2, 2}, {4, 1}};

}  // namespace

// Every quality from 1 to 255 of a noisy picture at 2 x 1 (on three threads a few of them).
TEST(DecoderPaths, EveryQualityOfOurFiles) {
  ScratchDir dir;
  EncodeJob job = picture_job(45, 21, true, 3);
  for (int q = 1; q <= 255; ++q) {
    job.quality = static_cast<int16_t>(q);
    const std::string f = encoded(dir, job, "q.jpg");
    const bool threaded = q <= 2 || q % 50 == 0 || q == 255;
    expect_paths_equal(f, Decoding{}, "quality " + std::to_string(q),
                       threaded ? std::initializer_list<int>{1, 3} : std::initializer_list<int>{1});
  }
}

// Every sampling, grey, pixel size, container, restart interval and tiling of our encoder, with
// small budgets (many bands) and small input buffers.
TEST(DecoderPaths, SamplingsPixelsContainersRestartsTilesAndBudgets) {
  ScratchDir dir;
  for (bool noisy : {false, true})
    for (const Sampling& s : kSamplings)
      for (Container container : {kContainerJfif, kContainerTiff})
        for (uint16_t restart : {0, 1, 5}) {
          EncodeJob job = picture_job(100, 70, noisy, 5);
          job.h0 = s.h0, job.v0 = s.v0, job.container = container, job.restart_interval = restart;
          job.quality = noisy ? 3 : 40;
          if (container == kContainerTiff && restart == 5) job.tile_width = job.tile_height = 32;
          const std::string what = std::string(noisy ? "noisy" : "smooth") + " " +
                                   std::to_string(s.h0) + "x" + std::to_string(s.v0) +
                                   ", restart " + std::to_string(restart);
          const std::string f = encoded(dir, job, "s.jpg");
          for (int bytes = 2; bytes <= 4; ++bytes) {
            Decoding d;
            d.container = container, d.pixel_bytes = bytes;
            expect_paths_equal(f, d, what, {1, 2, 5});
            d.budget = 100u * 4 * 16, d.input_buffer = 300;
            expect_paths_equal(f, d, what, {1, 3});
          }
        }
  // Grey: one component, every pixel size.
  EncodeJob grey = picture_job(77, 50, true, 6);
  grey.bytes_per_pixel = 1, grey.colour_space = kColourGrey, grey.h0 = 1;
  std::vector<uint8_t> g;
  for (size_t i = 0; i < grey.pixels.size(); i += 3) g.push_back(grey.pixels[i + 1]);
  grey.pixels = g;
  grey.pixels.resize(size_t(77) * 50);
  for (Container container : {kContainerJfif, kContainerTiff}) {
    grey.container = container;
    const std::string f = encoded(dir, grey, "g.jpg");
    for (int bytes = 1; bytes <= 4; ++bytes) {
      Decoding d;
      d.container = container, d.pixel_bytes = bytes;
      expect_paths_equal(f, d, "grey", {1, 3});
    }
  }
}

// cjpeg's files (its own Huffman tables, 4:2:0, restart markers every few MCUs or rows) and the
// samples folder's photographs.
TEST(DecoderPaths, CjpegAndCameraFiles) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  EncodeJob job = picture_job(203, 117, true, 8);
  std::vector<uint8_t> ppm;
  const std::string head = "P6\n203 117\n255\n";
  ppm.assign(head.begin(), head.end());
  for (size_t i = 0; i < job.pixels.size(); i += 3)
    ppm.insert(ppm.end(), {job.pixels[i + 2], job.pixels[i + 1], job.pixels[i]});
  write_file(dir.file("c.ppm"), ppm);
  const std::vector<std::vector<std::string>> options = {
      {"-sample", "2x2", "-quality", "90"},
      {"-sample", "1x1", "-quality", "20", "-restart", "3B"},
      {"-sample", "2x1", "-quality", "75", "-restart", "1"},
      {"-sample", "2x2", "-quality", "100", "-optimize"},
      {"-grayscale", "-quality", "60", "-restart", "2B"}};
  for (const auto& o : options) {
    std::vector<std::string> args = o;
    args.insert(args.end(), {"-outfile", dir.file("c.jpg"), dir.file("c.ppm")});
    ASSERT_EQ(run_program("/usr/bin/cjpeg", args).exit_status, 0);
    for (int bytes = 2; bytes <= 4; ++bytes) {
      Decoding d;
      d.pixel_bytes = bytes;
      expect_paths_equal(dir.file("c.jpg"), d, "cjpeg " + o[1], {1, 4});
    }
  }
  REQUIRE_SAMPLES();
  for (const char* name : {"testorig.jpg", "pillow_hopper.jpg", "exiforg_nikon-e950.jpg"}) {
    const std::string f = std::string(SAMPLES_DIR) + "/jpeg/" + name;
    if (!file_exists(f)) continue;
    expect_paths_equal(f, Decoding{}, name, {1, 4});
  }
}

// Files cut short and with bytes changed (tiled ones too, whose next tile may be out of reach):
// the same status and the same bytes left in the rows.
TEST(DecoderPaths, CutAndDamagedFiles) {
  ScratchDir dir;
  for (int kind = 0; kind < 3; ++kind) {
    const Container container = kind == 0 ? kContainerJfif : kContainerTiff;
    EncodeJob job = picture_job(60, 40, true, 9);
    job.container = container, job.restart_interval = container == kContainerJfif ? 2 : 0;
    if (kind == 2) job.tile_width = job.tile_height = 16;
    job.quality = 10;
    const std::vector<uint8_t> good = encode_in_memory(job).file;
    Decoding d;
    d.container = container;
    for (size_t n = good.size() / 3; n < good.size(); n += 97) {
      write_file(dir.file("cut"), std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
      expect_paths_equal(dir.file("cut"), d, "cut at " + std::to_string(n), {1, 3});
    }
    for (size_t i = good.size() / 3; i < good.size(); i += 53) {
      std::vector<uint8_t> bad = good;
      bad[i] ^= static_cast<uint8_t>(0x5A + i);
      write_file(dir.file("bad"), bad);
      expect_paths_equal(dir.file("bad"), d, "changed at " + std::to_string(i), {1, 3});
    }
  }
}

// A decode given up after its first band, on threads: abandon and the end of the decoder stop
// the entropy decoder's thread wherever it waits.
TEST(DecoderPaths, AbandonedMidwayStopsItsThreads) {
  ScratchDir dir;
  EncodeJob job = picture_job(640, 480, true, 10);
  job.quality = 20;
  const std::string f = encoded(dir, job, "big.jpg");
  for (int budget : {640 * 3 * 16, 640 * 3 * 64})
    for (int threads : {2, 4}) {
      const RawDecode whole =
          decode_raw_rows(f, kContainerJfif, 3, EngineOptions{cpu_simd_level(), threads},
                          static_cast<uint32_t>(budget));
      ASSERT_EQ(whole.status, st::ok);
      ASSERT_GT(whole.bands, 2);
      for (int bands : {1, 2}) {
        const RawDecode part =
            decode_raw_rows(f, kContainerJfif, 3, EngineOptions{cpu_simd_level(), threads},
                            static_cast<uint32_t>(budget), 65504, bands);
        EXPECT_EQ(part.status, st::ok);
        EXPECT_EQ(part.bands, bands);
        EXPECT_TRUE(std::equal(part.rows.begin(), part.rows.end(), whole.rows.begin()));
      }
    }
}
