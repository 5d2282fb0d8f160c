/*
 * Checks how an image is cut into bands and segments, and which sampling and pixel layouts are
 * accepted. Each planner case fills a Geometry, has plan_bands derive the padded tile, band and
 * first segment from it, and then steps through the image with advance_segment until image_done.
 * The segment position lives in the Geometry itself, so plan_bands has to succeed before any step.
 */
#include "imaging/codec/common/geometry.h"

#include <gtest/gtest.h>

#include "tests/support/status_print.h"

namespace {

// The default tile of 0xFFFF x 0xFFFF is larger than the pictures here, so the whole image becomes
// one tile.
Geometry plan(uint16_t w, uint16_t h, uint16_t mw, uint16_t mh, uint32_t budget,
              uint16_t tile_w = 0xFFFF, uint16_t tile_h = 0xFFFF, uint16_t bits = 24) {
  Geometry g;
  g.width = w, g.height = h, g.mcu_width = mw, g.mcu_height = mh;
  g.tile_width = tile_w, g.tile_height = tile_h;
  g.budget = budget;
  g.bits_per_pixel = bits;
  g.largest_band_width = uint32_t{kMaxBandMcus} * mw;
  return g;
}

}  // namespace

TEST(BandPlanner, WholeImageWhenTheBudgetAllows) {
  Geometry g = plan(100, 60, 16, 8, 1 << 20);
  ASSERT_EQ(plan_bands(g), st::ok);
  EXPECT_EQ(g.padded_tile_width, 112u);
  EXPECT_EQ(g.padded_tile_height, 64u);
  EXPECT_EQ(g.shape, BandShape::full_width);
  EXPECT_EQ(g.band_rect_width, 112u);
  EXPECT_EQ(g.band_rect_height, 64u);
  EXPECT_EQ(g.chunk, 7u);
  // The segments walk one MCU row (seven 16 x 8 MCUs) at a time.
  int rows = 0;
  SegmentStep r;
  // plan_bands already leaves the first segment in place, so it is checked before the first
  // advance.
  do {
    EXPECT_EQ(g.seg_left, 0u);
    EXPECT_EQ(g.seg_right, 111u);
    EXPECT_EQ(g.seg_top, 8u * rows);
    ++rows;
  } while ((r = advance_segment(g)) == SegmentStep::same_tile);
  EXPECT_EQ(r, SegmentStep::image_done);
  // The padded height counts, not the image's: 64 / 8 = 8 rows, the last holding only 4 lines of
  // picture.
  EXPECT_EQ(rows, 8);
}

TEST(BandPlanner, FullWidthBandsFromASmallBudget) {
  const uint32_t row = 100 * 3;
  Geometry g = plan(100, 60, 16, 8, 20 * row);  // less than the whole image
  ASSERT_EQ(plan_bands(g), st::ok);
  EXPECT_EQ(g.shape, BandShape::tile_wide);
  EXPECT_EQ(g.band_width, 100);
  // A budget of 6000 bytes holds two whole MCU rows of 2400.
  EXPECT_EQ(g.band_height, 16);  // (budget / (8 x 300)) x 8
  // Bands come in file order: 0..15, 16..31, 32..47, 48..63 (the last clipped by the caller).
  std::vector<uint32_t> tops;
  SegmentStep r = SegmentStep::same_tile;
  while (r != SegmentStep::image_done) {
    if (g.seg_top == g.band_top || tops.empty()) {
      if (tops.empty() || tops.back() != g.band_top) tops.push_back(g.band_top);
    }
    r = advance_segment(g);
    // advance_segment leaves the band where it is, so the caller moves it once the segment passes
    // the inclusive bottom: 16 > 15 starts the second band. After image_done there is no further
    // band to move to.
    if (r != SegmentStep::image_done && g.seg_top > g.band_bottom) advance_band(g);
  }
  EXPECT_EQ(tops, (std::vector<uint32_t>{0, 16, 32, 48}));
}

TEST(BandPlanner, Refusals) {
  // A tile 100 wide splits the image but is no multiple of the 16-pixel MCU.
  Geometry g = plan(200, 60, 16, 8, 1 << 20, 100);
  EXPECT_EQ(plan_bands(g), st::bad_tile_size);
  g = plan(0, 60, 16, 8, 1 << 20);
  EXPECT_EQ(plan_bands(g), st::zero_size);
  g = plan(100, 60, 16, 8, 0);
  EXPECT_EQ(plan_bands(g), st::band_too_small);
  g = plan(100, 60, 16, 8, 100);  // less than one MCU row of one MCU
  EXPECT_EQ(plan_bands(g), st::band_too_small);
}

TEST(BandPlanner, TilesAreWalkedRowByRow) {
  Geometry g = plan(64, 32, 8, 8, 1 << 20, 32, 16);
  ASSERT_EQ(plan_bands(g), st::ok);
  // The first tile is entered by plan_bands and never reported as next_tile, so it is listed
  // beforehand.
  std::vector<std::pair<uint32_t, uint32_t>> tile_starts = {{0, 0}};
  SegmentStep r;
  while ((r = advance_segment(g)) != SegmentStep::image_done)
    if (r == SegmentStep::next_tile) tile_starts.push_back({g.seg_left, g.seg_top});
  EXPECT_EQ(tile_starts,
            (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {32, 0}, {0, 16}, {32, 16}}));
}

TEST(Sampling, ChecksAndLayouts) {
  const int16_t h422[4] = {2, 1, 1, 0}, v422[4] = {1, 1, 1, 0};
  uint16_t mw, mh;
  EXPECT_EQ(check_sampling(0, h422, v422, mw, mh), st::ok);
  EXPECT_EQ(mw, 16);
  EXPECT_EQ(mh, 8);
  const int16_t bad[4] = {3, 1, 1, 0};
  EXPECT_EQ(check_sampling(0, bad, v422, mw, mh), st::bad_sampling);
  EXPECT_EQ(check_sampling(4, h422, v422, mw, mh), st::bad_colour_space);
  // Y 1 x 1 with Cb 2 x 2 passes the check but is no supported pattern.
  const int16_t h[4] = {1, 2, 1, 0}, v[4] = {1, 2, 1, 0};
  EXPECT_EQ(check_sampling(0, h, v, mw, mh), st::ok);
  const int16_t bits24[4] = {8, 8, 8, 0}, none[4] = {0, 0, 0, 0};
  Conversion c;
  EXPECT_EQ(setup_conversion(0, bits24, none, 0, h, v, c), st::bad_sampling);
  EXPECT_EQ(setup_conversion(0, bits24, none, 0, h422, v422, c), st::ok);
  EXPECT_EQ(c.bytes_per_pixel, 3);
  // One MCU is 16 pixels of 3 bytes.
  EXPECT_EQ(c.bytes_per_mcu_width, 48);
  EXPECT_EQ(setup_conversion(2, bits24, none, 0, h422, v422, c), st::bad_pixel_model);
  const int16_t bits12[4] = {4, 4, 4, 0};
  EXPECT_EQ(setup_conversion(0, bits12, none, 0, h422, v422, c), st::bad_pixel_layout);
  EXPECT_EQ(setup_conversion(0, bits24, none, 2, h422, v422, c), st::bad_colour_space);
  uint16_t bits;
  // Model 2 is known to pixel_bits, which faults only its layout, whereas setup_conversion above
  // refuses the model itself.
  EXPECT_EQ(pixel_bits(2, bits24, none, bits), st::bad_pixel_layout);
  EXPECT_EQ(pixel_bits(3, bits24, none, bits), st::bad_pixel_model);
  // The extra bit counts towards the pixel: 5 + 5 + 5 + 1 = 16.
  const int16_t extra16[4] = {0, 0, 1, 0}, bits555[4] = {5, 5, 5, 0};
  EXPECT_EQ(pixel_bits(0, bits555, extra16, bits), st::ok);
  EXPECT_EQ(bits, 16);
}
