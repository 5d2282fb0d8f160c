/*
 * Checks that engine_options_from_environment reads the environment afresh on each call, by
 * setting and unsetting SQZ4_THREADS and SQZ4_SIMD between calls. Both are unset again at the end,
 * since a leftover value would reach later tests in the same process.
 */
#include "imaging/codec/common/engine_options.h"

#include <gtest/gtest.h>

#include <cstdlib>

// SQZ4_THREADS: a number from 1 on, capped; anything else leaves the processors available.
TEST(EngineOptions, ThreadsFromTheEnvironment) {
  ASSERT_EQ(unsetenv("SQZ4_THREADS"), 0);
  // With the variable unset this gives the fallback that the refused texts below must match.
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
  ASSERT_EQ(setenv("SQZ4_SIMD", "0", 1), 0);
  EXPECT_EQ(engine_options_from_environment().simd, SimdLevel::scalar);
  ASSERT_EQ(unsetenv("SQZ4_SIMD"), 0);
  EXPECT_EQ(engine_options_from_environment().simd, cpu_simd_level());
}
