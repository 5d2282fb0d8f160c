/*
 * Checks that scale_table multiplies a base table by quality / 50, keeps the results within a byte
 * and refuses qualities outside 1 to 255.
 */
#include <gtest/gtest.h>

#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "tests/support/status_print.h"

TEST(QuantScaling, ScaledTables) {
  uint8_t t[64];
  ASSERT_EQ(scale_table(kLuminanceQuant, 200, t), st::ok);
  EXPECT_EQ(t[0], 64);
  ASSERT_EQ(scale_table(kChrominanceQuant, 200, t), st::ok);
  EXPECT_EQ(t[63], 255);  // 99 x 4 clamped
  ASSERT_EQ(scale_table(kLuminanceQuant, 5, t), st::ok);
  EXPECT_EQ(t[0], 2);  // 16 x 5 / 50 = 1, raised to 2
  ASSERT_EQ(scale_table(kLuminanceQuant, 50, t), st::ok);
  // Quality 50 leaves the values unchanged, so this shows the order alone: natural in, zig-zag
  // out.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(t[i], kLuminanceQuant[kZigzag[i]]);
  EXPECT_EQ(scale_table(kLuminanceQuant, 0, t), st::bad_quality_value);
  EXPECT_EQ(scale_table(kLuminanceQuant, 256, t), st::bad_quality_value);
}
