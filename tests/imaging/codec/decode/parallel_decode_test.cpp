// Decodes side by side in one process: every decode owns its state (decoder, input, sink, memory
// services), so two threads decoding different files get what a decode on its own gets.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "imaging/codec/common/codec_params.h"
#include "imaging/store/memory_providers.h"
#include "tests/support/decode_memory.h"
#include "tests/support/encode_memory.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"
#include "tools/decompress/decompress_procedures.h"

namespace {

std::vector<uint8_t> smooth_file(uint16_t w, uint16_t h, Container container, int16_t h0,
                                 int16_t v0, uint16_t restart) {
  EncodeJob job;
  job.width = w, job.height = h;
  job.container = container, job.h0 = h0, job.v0 = v0, job.restart_interval = restart;
  job.pixels.resize(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        job.pixels[(size_t(y) * w + x) * 3 + c] =
            uint8_t(128 + 100 * std::sin(x / (7.0 + c) + y / 17.0) * std::cos(y / 9.0 - c));
  EncodeResult r = encode_in_memory(job);
  EXPECT_EQ(r.status, st::ok);
  return r.file;
}

// Runs both jobs at once, each rounds times over.
template <typename First, typename Second>
void side_by_side(First first, Second second, int rounds) {
  std::thread a([&] {
    for (int i = 0; i < rounds; ++i) first();
  });
  std::thread b([&] {
    for (int i = 0; i < rounds; ++i) second();
  });
  a.join();
  b.join();
}

// "a3.tga" and the like.
std::string round_name(char prefix, int round) {
  std::string name(1, prefix);
  name += std::to_string(round);
  name += ".tga";
  return name;
}

}  // namespace

TEST(ParallelDecode, TwoDecodersOnDifferentFilesGiveTheSerialPictures) {
  ScratchDir dir;
  write_file(dir.file("a.jpg"), smooth_file(301, 203, kContainerJfif, 2, 2, 3));
  write_file(dir.file("b.tif"), smooth_file(166, 250, kContainerTiff, 1, 1, 0));
  // Small budgets make many bands, so that the two decodes interleave band by band.
  const uint32_t budget = 301 * 3 * 48;
  const DecodeOutcome want_a = decode_in_memory(dir.file("a.jpg"), kContainerJfif, budget, 700);
  const DecodeOutcome want_b = decode_in_memory(dir.file("b.tif"), kContainerTiff, budget, 700);
  ASSERT_EQ(want_a.status, st::ok);
  ASSERT_EQ(want_b.status, st::ok);
  ASSERT_GT(want_a.bands, 2);
  ASSERT_GT(want_b.bands, 2);
  bool a_same = true, b_same = true;
  side_by_side(
      [&] {
        DecodeOutcome o = decode_in_memory(dir.file("a.jpg"), kContainerJfif, budget, 700);
        a_same = a_same && o.status == st::ok && o.picture.pixels == want_a.picture.pixels;
      },
      [&] {
        DecodeOutcome o = decode_in_memory(dir.file("b.tif"), kContainerTiff, budget, 700);
        b_same = b_same && o.status == st::ok && o.picture.pixels == want_b.picture.pixels;
      },
      8);
  EXPECT_TRUE(a_same);
  EXPECT_TRUE(b_same);
}

TEST(ParallelDecode, TwoWholeDecompressionsWriteTheSerialFiles) {
  ScratchDir dir;
  write_file(dir.file("a.jpg"), smooth_file(120, 90, kContainerJfif, 2, 1, 0));
  write_file(dir.file("b.tif"), smooth_file(97, 131, kContainerTiff, 2, 2, 0));
  // 8-bit output of one (image record, colour reduction, palette matching), the TGA stream of
  // the other; each thread with memory services of its own.
  auto convert = [&](const std::string& source, const std::string& target, OutputCode code) {
    MemoryServices services = MemoryServices::from_environment();
    DamageNote damage;
    SourceFile file;
    static_cast<void>(file.open(dir.file(source)));
    return decompress_to_tga(file, dir.file(target), code, services, damage);
  };
  ASSERT_EQ(convert("a.jpg", "a.tga", OutputCode::tga8), st::ok);
  ASSERT_EQ(convert("b.tif", "b.tga", OutputCode::tga16), st::ok);
  const std::vector<uint8_t> want_a = read_file(dir.file("a.tga"));
  const std::vector<uint8_t> want_b = read_file(dir.file("b.tga"));
  int round_a = 0, round_b = 0;
  bool a_same = true, b_same = true;
  side_by_side(
      [&] {
        const std::string t = round_name('a', round_a++);
        a_same = a_same && convert("a.jpg", t, OutputCode::tga8) == st::ok &&
                 read_file(dir.file(t)) == want_a;
      },
      [&] {
        const std::string t = round_name('b', round_b++);
        b_same = b_same && convert("b.tif", t, OutputCode::tga16) == st::ok &&
                 read_file(dir.file(t)) == want_b;
      },
      4);
  EXPECT_TRUE(a_same);
  EXPECT_TRUE(b_same);
}
