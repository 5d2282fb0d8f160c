#include "imaging/codec/common/engine_options.h"

#include <gtest/gtest.h>

#include <cstdlib>

// SQZ4_THREADS: a number from 1 on, capped; anything else leaves the processors available.
TEST(EngineOptions, ThreadsFromTheEnvironment) {
  ASSERT_EQ(unsetenv("SQZ4_THREADS"), 0);
  const int available = engine_options_from_environment().threads;
  EXPECT_GE(available, 1);
  EXPECT_LE(available, kMaxEngineThreads);
  const struct {
    const char* text;
    int threads;
  } cases[] = {{"1", 1},         {"3", 3},          {"8", 8},           {"99", kMaxEngineThreads},
               {"0", available}, {"-2", available}, {"two", available}, {"4x", available},
               {"", available}};
  for (const auto& c : cases) {
    ASSERT_EQ(setenv("SQZ4_THREADS", c.text, 1), 0);
    EXPECT_EQ(engine_options_from_environment().threads, c.threads) << '"' << c.text << '"';
  }
  ASSERT_EQ(unsetenv("SQZ4_THREADS"), 0);
  EXPECT_TRUE(engine_options_from_environment().threads_by_picture);
  ASSERT_EQ(setenv("SQZ4_THREADS", "3", 1), 0);
  EXPECT_FALSE(engine_options_from_environment().threads_by_picture);
  ASSERT_EQ(unsetenv("SQZ4_THREADS"), 0);
  ASSERT_EQ(setenv("SQZ4_SIMD", "0", 1), 0);
  EXPECT_EQ(engine_options_from_environment().simd, SimdLevel::scalar);
  ASSERT_EQ(unsetenv("SQZ4_SIMD"), 0);
  EXPECT_EQ(engine_options_from_environment().simd, cpu_simd_level());
}

// Threads set by SQZ4_THREADS (or a caller) stay as they are; chosen by picture, a small picture
// gets one thread, and a large one at most the threads given, never fewer than pay for
// themselves (two encoding, three decoding), unless one.
TEST(EngineOptions, ThreadsForAPicture) {
  const EngineOptions fixed{SimdLevel::scalar, 6, false};
  EXPECT_EQ(options_for_picture(fixed, 100, EngineWork::encode).threads, 6);
  EXPECT_EQ(options_for_picture(fixed, 100, EngineWork::decode).threads, 6);
  const EngineOptions chosen{SimdLevel::scalar, 8, true};
  for (EngineWork work : {EngineWork::encode, EngineWork::decode}) {
    const int least = work == EngineWork::encode ? 2 : 3;
    for (uint64_t pixels : {uint64_t{0}, uint64_t{640 * 480}, uint64_t{1000 * 1000}})
      EXPECT_EQ(options_for_picture(chosen, pixels, work).threads, 1) << pixels;
    for (uint64_t pixels : {uint64_t{4000 * 3000}, uint64_t{65535} * 65535}) {
      const int n = options_for_picture(chosen, pixels, work).threads;
      EXPECT_TRUE(n == 1 || (n >= least && n <= 8)) << pixels << ": " << n;
    }
    EXPECT_EQ(
        options_for_picture(EngineOptions{SimdLevel::scalar, 1, true}, 1u << 30, work).threads, 1);
  }
}
