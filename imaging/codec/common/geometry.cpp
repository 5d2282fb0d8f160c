/*
 * Works out how an image is cut into bands that fit a memory budget, then steps through them.
 * Sampling factors and pixel layout are checked first, because the MCU size they give is the unit
 * of all later sizes. plan_bands clips the tiles, chooses a band, picks the chunk and sets the
 * first segment and band, keeping everything in the caller's Geometry. From there the caller moves
 * the segment with advance_segment and, once it has left the current band, calls advance_band to
 * build the next one around it. Right and bottom edges are inclusive, and the walk runs over
 * padded sizes; band_rect clips to the real image.
 */
#include "imaging/codec/common/geometry.h"

#include <algorithm>

namespace {

struct Layout {
  int16_t bits[4], extra[4];
  int components, bytes_per_pixel;
};
// The index of a row becomes Conversion::layout, so the order matters. The rows match what
// set_pixel_layout writes for 1 to 4 bytes per pixel, and setup_conversion refuses other
// combinations.
constexpr Layout kLayouts[] = {
    {{8, 0, 0, 0}, {0, 0, 0, 0}, 1, 1},
    {{5, 5, 5, 0}, {0, 0, 1, 0}, 3, 2},
    {{8, 8, 8, 0}, {0, 0, 0, 0}, 3, 3},
    {{8, 8, 8, 0}, {0, 0, 8, 0}, 3, 4},
};

struct Pattern {
  int16_t h[4], v[4];
  int components;
  uint16_t mcu_width, mcu_height;
};
// The index becomes Conversion::pattern. The list is narrower than what check_sampling accepts:
// luma factors of 1 x 2 pass there but have no row here. The MCU size is 8 times the largest
// factor each way.
constexpr Pattern kPatterns[] = {
    {{2, 1, 1, 0}, {1, 1, 1, 0}, 3, 16, 8},
    {{1, 1, 1, 0}, {1, 1, 1, 0}, 3, 8, 8},
    {{2, 1, 1, 0}, {2, 1, 1, 0}, 3, 16, 16},
    {{4, 1, 1, 0}, {1, 1, 1, 0}, 3, 32, 8},
};

int components_of(int16_t colour_space) {
  return colour_space == kColourYCbCr ? 3 : colour_space == kColourGrey ? 1 : 0;
}

uint32_t round_up(uint32_t v, uint32_t m) {
  return m ? (v + m - 1) / m * m : v;
}

// Returns 64 bits because the planner multiplies it by a height: 65,535 rows of 65,535 four-byte
// pixels need far more than 32 bits.
uint64_t rowbytes(uint32_t w, uint16_t bits) {
  return (uint64_t{w} * bits + 7) / 8;
}

// The chunk: the widest run of MCUs handled in one call.
uint32_t chunk_for(uint32_t n, uint32_t t, uint32_t max_mcus) {
  uint32_t chunk = 1;
  // Since i rises, n / i falls, so the first hit is the largest fitting divisor of n. With n = t =
  // 100 and max_mcus = 60, i = 1 gives 100, which is too wide, and i = 2 returns 50.
  for (uint32_t i = 1; i * i <= n && i <= max_mcus; ++i) {
    if (n % i == 0 && t % (n / i) == 0 && n / i <= max_mcus) return n / i;
    if (t % i == 0) chunk = i;
  }
  return chunk;
}

}  // namespace

Status check_sampling(int16_t colour_space, const int16_t h[4], const int16_t v[4],
                      uint16_t& mcu_width, uint16_t& mcu_height) {
  if (colour_space < 0 || colour_space > 3) return st::bad_colour_space;
  int n = components_of(colour_space);
  int hmax = 0, vmax = 0, largest = 0, sum = 0;
  for (int c = 0; c < n; ++c) {
    for (int16_t f : {h[c], v[c]})
      if (f != 1 && f != 2 && f != 4) return st::bad_sampling;
    hmax = std::max<int>(hmax, h[c]);
    vmax = std::max<int>(vmax, v[c]);
    largest = std::max(largest, h[c] * v[c]);
    sum += h[c] * v[c];
  }
  // One component must have both the largest horizontal and the largest vertical factor. Factors 2
  // x 1 and 1 x 2 together span 2 x 2, but the largest product is 2 rather than 4, so they are
  // refused. The limit of 10 is JPEG's maximum of blocks in an MCU.
  if (largest != hmax * vmax || sum > 10) return st::bad_sampling;
  mcu_width = static_cast<uint16_t>(8 * hmax);
  mcu_height = static_cast<uint16_t>(8 * vmax);
  return st::ok;
}

Status pixel_bits(int16_t pixel_model, const int16_t component_bits[4], const int16_t extra_bits[4],
                  uint16_t& bits) {
  if (pixel_model < 0 || pixel_model > 2) return st::bad_pixel_model;
  // The four-sample model passes the range check but counts no components, so its sum stays 0 and
  // it ends as bad_pixel_layout. A 5-5-5 colour pixel with its spare bit gives 16.
  int n = pixel_model == kPixelsColour ? 3 : pixel_model == kPixelsGrey ? 1 : 0;
  int sum = 0;
  for (int c = 0; c < n; ++c) sum += component_bits[c] + extra_bits[c];
  if (sum <= 0) return st::bad_pixel_layout;
  bits = static_cast<uint16_t>(sum);
  return st::ok;
}

Status setup_conversion(int16_t pixel_model, const int16_t component_bits[4],
                        const int16_t extra_bits[4], int16_t colour_space, const int16_t h[4],
                        const int16_t v[4], Conversion& out) {
  if (pixel_model < 0 || pixel_model > 1) return st::bad_pixel_model;
  int layout = -1;
  // All four entries must match, the unused ones included, so a stray value in the last slot makes
  // a layout unknown.
  for (int i = 0; i < 4 && layout < 0; ++i)
    if (std::equal(component_bits, component_bits + 4, kLayouts[i].bits) &&
        std::equal(extra_bits, extra_bits + 4, kLayouts[i].extra))
      layout = i;
  if (layout < 0) return st::bad_pixel_layout;
  out = Conversion{};
  out.layout = layout;
  out.bytes_per_pixel = kLayouts[layout].bytes_per_pixel;
  if (colour_space == kColourYCbCr) {
    int pattern = -1;
    for (int i = 0; i < 4 && pattern < 0; ++i)
      if (std::equal(h, h + 4, kPatterns[i].h) && std::equal(v, v + 4, kPatterns[i].v)) pattern = i;
    if (pattern < 0) return st::bad_sampling;
    out.pattern = pattern;
    out.components = kPatterns[pattern].components;
    out.mcu_width = kPatterns[pattern].mcu_width;
    out.mcu_height = kPatterns[pattern].mcu_height;
    for (int c = 0; c < 3; ++c) out.blocks[c] = h[c] * v[c];
  } else if (colour_space == kColourGrey) {
    // Grey ignores h and v: the pattern stays -1 and the MCU stays at the default 8 x 8 with one
    // block.
    out.components = 1;
    out.blocks[0] = 1;
  } else {
    return st::bad_colour_space;
  }
  out.bytes_per_mcu_width = out.mcu_width * out.bytes_per_pixel;
  return st::ok;
}

namespace {

// A band size and the shape it gives.
struct BandChoice {
  uint32_t width = 0, height = 0;
  BandShape shape = BandShape::part_of_mcu_row;
};

// The tile size clipped to the image and padded to whole MCUs; a tile smaller than the image
// must be whole MCUs.
Status clip_tiles(Geometry& g) {
  // The clipped and padded sizes differ for a tile that reaches the image edge: a width of 100
  // with 16-pixel MCUs gives tile_width 100 and padded_tile_width 112. Band sizes are chosen from
  // the clipped size, while the walk uses the padded one. The default of 0xFFFF ends up here as
  // the whole image.
  const uint32_t width = g.width, height = g.height;
  uint32_t tile_w = g.tile_width, tile_h = g.tile_height;
  if (tile_w < width) {
    if (tile_w == 0 || tile_w % g.mcu_width) return st::bad_tile_size;
    g.padded_tile_width = tile_w;
  } else {
    tile_w = width;
    g.padded_tile_width = round_up(width, g.mcu_width);
  }
  if (tile_h < height) {
    if (tile_h == 0 || tile_h % g.mcu_height) return st::bad_tile_size;
    g.padded_tile_height = tile_h;
  } else {
    tile_h = height;
    g.padded_tile_height = round_up(height, g.mcu_height);
  }
  g.tile_width = static_cast<uint16_t>(tile_w);
  g.tile_height = static_cast<uint16_t>(tile_h);
  return st::ok;
}

// The band the caller asked for, cut down to whole MCUs or tiles.
Status band_from_request(const Geometry& g, uint32_t width, uint32_t height, BandChoice& out) {
  // An image smaller than an MCU lowers the minimum to its own size. For a 1000 x 800 image in one
  // tile with 16 x 16 MCUs, a request of 100 x 50 becomes 96 x 16, and 1000 x 50 becomes 1000 x
  // 48.
  const uint32_t mcu_w = g.mcu_width, mcu_h = g.mcu_height;
  const uint32_t least_w = std::min<uint32_t>(mcu_w, g.width);
  const uint32_t least_h = std::min<uint32_t>(mcu_h, g.height);
  if (width < least_w || height < least_h) return st::band_too_small;
  if (width < g.tile_width) {
    out = {width / mcu_w * mcu_w, least_h, BandShape::part_of_mcu_row};
  } else if (height < g.tile_height) {
    out = {g.tile_width, height / mcu_h * mcu_h, BandShape::tile_wide};
  } else if (width >= g.width) {
    out = {g.width, height >= g.height ? g.height : height / g.tile_height * g.tile_height,
           BandShape::full_width};
  } else {
    out = {width / g.tile_width * g.tile_width, g.tile_height, BandShape::row_of_tiles};
  }
  return st::ok;
}

// The widest band the budget holds: the whole image, full-width rows of tiles, tiles across one
// tile row, MCU rows of one tile, or MCUs of one MCU row.
Status band_from_budget(const Geometry& g, uint64_t budget, BandChoice& out) {
  if (budget == 0) return st::band_too_small;
  const uint16_t bits = g.bits_per_pixel;
  const uint32_t width = g.width, height = g.height, tile_w = g.tile_width, tile_h = g.tile_height;
  const uint32_t mcu_w = g.mcu_width, mcu_h = g.mcu_height;
  const uint32_t least_w = std::min(mcu_w, width), least_h = std::min(mcu_h, height);
  auto times = [&](uint64_t rows, uint32_t w) {
    return static_cast<uint32_t>(budget / (rows * rowbytes(w, bits)));
  };
  // The tests run from the largest band to the smallest, and each relies on the earlier ones
  // having failed. Take 1000 x 800 at 24 bits, one tile, 16 x 16 MCUs: a budget of 100,000 holds
  // two MCU rows of 48,000 bytes, giving 1000 x 32. A budget of 20,000 holds 26 MCUs of 768 bytes,
  // giving 416 x 16.
  if (budget >= height * rowbytes(width, bits)) {
    out = {width, height, BandShape::full_width};
  } else if (budget >= tile_h * rowbytes(width, bits)) {
    out = {width, times(tile_h, width) * tile_h, BandShape::full_width};
  } else if (budget >= tile_h * rowbytes(tile_w, bits)) {
    out = {times(tile_h, tile_w) * tile_w, tile_h, BandShape::row_of_tiles};
  } else if (budget < least_h * rowbytes(least_w, bits)) {
    return st::band_too_small;
  } else if (budget >= least_h * rowbytes(tile_w, bits)) {
    out = {tile_w, times(mcu_h, tile_w) * mcu_h, BandShape::tile_wide};
  } else {
    out = {times(least_h, mcu_w) * mcu_w, least_h, BandShape::part_of_mcu_row};
  }
  return st::ok;
}

// The band size: the caller's, or the budget's; a band whose rows would not fit in 16 bits is
// planned again with a budget of its height in rows of 65,535 bytes.
Status choose_band(const Geometry& g, bool requested, BandChoice& band) {
  uint64_t budget = g.budget;
  for (int attempt = 0;; ++attempt) {
    if (requested && attempt == 0) {
      SQZ_TRY(band_from_request(g, g.band_width, g.band_height, band));
      budget = 0;
    } else {
      SQZ_TRY(band_from_budget(g, budget, band));
    }
    // A band 20,000 pixels wide and 16 high at 32 bits has rows of 80,000 bytes. Replanning with
    // 16 * 65,535 bytes gives 1,023 MCUs of 16 pixels, or 65,472 bytes a row. A caller's request
    // is tried just once; later rounds plan from the budget. The fourth plan that is still too
    // wide fails.
    if (rowbytes(band.width, g.bits_per_pixel) <= 0xFFFF) break;
    if (attempt == 3) return st::band_too_small;
    budget = uint64_t{band.height} * 65535;
  }
  if (band.width == 0 || band.height == 0) return st::band_too_small;
  return st::ok;
}

// The chunk and, for narrow bands planned from a budget, the band width with it: of the divisors
// of the tile's MCUs across, the one that needs the fewest bands.
void choose_chunk(Geometry& g, bool requested, BandChoice& band) {
  const uint32_t mcu_w = g.mcu_width;
  const uint32_t max_mcus = std::max<uint32_t>(1, g.largest_band_width / mcu_w);
  const uint32_t tile_mcus = g.padded_tile_width / mcu_w;
  // Here the band keeps its width. The three wider shapes step a whole padded tile at a time, so
  // their chunk is taken from the tile's MCUs.
  if (band.shape != BandShape::part_of_mcu_row || requested) {
    uint32_t n = band.shape == BandShape::part_of_mcu_row ? band.width / mcu_w : tile_mcus;
    g.chunk = chunk_for(n, tile_mcus, max_mcus);
    return;
  }
  // These starting values are what l = 1 would give, so they remain a valid choice even if no
  // score gets below UINT32_MAX.
  uint32_t best_score = UINT32_MAX, best_l = 1, best_bw = band.width / mcu_w;
  auto consider = [&](uint32_t l) {
    if (l > max_mcus || l > band.width / mcu_w) return;
    uint32_t bw = (band.width / mcu_w) / l * l;
    if (bw == 0) return;
    uint32_t r = (tile_mcus + bw - 1) / bw;
    // Chunks across the tile times the square of the bands across it, so extra bands weigh more
    // than extra calls. With 63 MCUs in the tile and room for 26, l = 1 scores 63 * 9 = 567, l = 9
    // scores 7 * 16 = 112 and l = 21 scores 3 * 9 = 27. The chunk becomes 21 and the band shrinks
    // from 26 to 21 MCUs.
    uint64_t score = uint64_t{tile_mcus / l} * r * r;
    if (score < best_score) {
      best_score = static_cast<uint32_t>(std::min<uint64_t>(score, UINT32_MAX - 1));
      best_l = l;
      best_bw = bw;
    }
  };
  // Divisors come in pairs, i and tile_mcus / i, so the search can stop at the square root. For a
  // square number the middle one is tried twice, which changes nothing because a tie does not
  // replace the best.
  for (uint32_t i = 1; i * i <= tile_mcus; ++i) {
    if (tile_mcus % i) continue;
    consider(i);
    consider(tile_mcus / i);
  }
  g.chunk = best_l;
  band.width = best_bw * mcu_w;
}

// The padded sizes, the step and band rectangle of the shape, the first segment and band.
void start_walk(Geometry& g, const BandChoice& band) {
  const uint32_t tile_w = g.padded_tile_width, tile_h = g.padded_tile_height;
  g.shape = band.shape;
  g.band_width = static_cast<uint16_t>(std::min<uint32_t>(band.width, 0xFFFF));
  g.band_height = static_cast<uint16_t>(std::min<uint32_t>(band.height, 0xFFFF));
  // Padded sizes need 32 bits: a width of 65,535 with 16-pixel MCUs pads to 65,536.
  g.padded_width = round_up(g.width, tile_w);
  g.padded_height = round_up(g.height, tile_h);
  switch (band.shape) {
    case BandShape::part_of_mcu_row:
      g.step = band.width, g.band_rect_width = band.width, g.band_rect_height = g.mcu_height;
      break;
    case BandShape::tile_wide:
      g.step = tile_w, g.band_rect_width = tile_w, g.band_rect_height = band.height;
      break;
    case BandShape::row_of_tiles:
      g.step = tile_w, g.band_rect_width = band.width, g.band_rect_height = tile_h;
      break;
    case BandShape::full_width:
      g.step = tile_w;
      g.band_rect_width = g.padded_width;
      g.band_rect_height = band.height == g.height ? g.padded_height : band.height;
      break;
  }
  g.seg_left = 0, g.seg_top = 0, g.seg_right = g.step - 1, g.seg_bottom = g.mcu_height - 1u;
  g.band_left = 0, g.band_top = 0;
  g.band_right = g.band_rect_width - 1, g.band_bottom = g.band_rect_height - 1;
}

}  // namespace

Status plan_bands(Geometry& g) {
  if (g.width == 0 || g.height == 0) return st::zero_size;
  SQZ_TRY(clip_tiles(g));
  // Both sizes must be given for a request to count; if either is 0 the budget decides. start_walk
  // overwrites these two fields with the chosen band, so planning the same record again would take
  // that result as a request.
  const bool requested = g.band_width != 0 && g.band_height != 0;
  BandChoice band;
  SQZ_TRY(choose_band(g, requested, band));
  // This may narrow the band, so it has to run before start_walk copies the width into the
  // geometry.
  choose_chunk(g, requested, band);
  start_walk(g, band);
  return st::ok;
}

Status plan_bands_for(CodecParams& p, const Conversion& conv, uint16_t bits, Geometry& g) {
  // The reset clears the requested band size, so this path plans from memory_budget; whatever
  // p.band_width and p.band_height held is replaced by the result.
  g = Geometry{};
  g.width = p.width, g.height = p.height;
  g.tile_width = p.tile_width, g.tile_height = p.tile_height;
  g.mcu_width = conv.mcu_width, g.mcu_height = conv.mcu_height;
  g.budget = p.memory_budget;
  g.bits_per_pixel = bits;
  g.largest_band_width = uint32_t{kMaxBandMcus} * conv.mcu_width;
  SQZ_TRY(plan_bands(g));
  p.band_width = g.band_width;
  p.band_height = g.band_height;
  return st::ok;
}

void advance_band(Geometry& g) {
  // The new band starts at the segment's top left corner, so the segment must already have moved
  // past the old band.
  g.band_left = g.seg_left;
  g.band_top = g.seg_top;
  const uint32_t tile_h = g.padded_tile_height;
  switch (g.shape) {
    case BandShape::part_of_mcu_row:
      g.band_right = g.seg_right;
      g.band_bottom = g.seg_bottom;
      break;
    case BandShape::tile_wide: {
      g.band_right = g.seg_right;
      // Stops the band at its tile's lower edge. With tiles 64 high and bands of 48, the second
      // band starts at 48 and ends at 63 instead of 95.
      uint32_t tile_last = (g.seg_top / tile_h + 1) * tile_h - 1;
      g.band_bottom = std::min(g.band_top + g.band_height - 1, tile_last);
      break;
    }
    case BandShape::row_of_tiles:
      g.band_right = std::min(g.band_left + g.band_width - 1, g.padded_width - 1);
      g.band_bottom = g.band_top + tile_h - 1;
      break;
    case BandShape::full_width:
      g.band_right = g.padded_width - 1;
      g.band_bottom = g.band_top + g.band_height - 1;
      // A last band that runs past the image ends at the padded bottom. For a height of 100 with
      // tiles of 32 and bands of 96, the second band would end at 191 and is cut to 127.
      if (g.band_bottom >= g.height) g.band_bottom = g.padded_height - 1;
      break;
  }
}

SegmentStep advance_segment(Geometry& g) {
  const uint32_t tile_w = g.padded_tile_width, tile_h = g.padded_tile_height;
  const uint32_t mcu_h = g.mcu_height;
  const uint32_t column = g.seg_right + 1;
  if (column % tile_w != 0) {  // on to the right inside the tile
    uint32_t tile_right = (column / tile_w + 1) * tile_w - 1;
    g.seg_left = column;
    // The last segment in a tile may be narrower than the step: with a tile of 64 and a step of
    // 48, the segments are 0 to 47 and 48 to 63.
    g.seg_right = std::min(g.seg_right + g.step, tile_right);
    return SegmentStep::same_tile;
  }
  const uint32_t row = g.seg_bottom + 1;
  const uint32_t tile_left = (g.seg_left / tile_w) * tile_w;
  if (row % tile_h != 0) {  // down one MCU row, back at the tile's left edge
    g.seg_left = tile_left;
    g.seg_right = std::min(tile_left + g.step - 1, tile_left + tile_w - 1);
    g.seg_top = row;
    g.seg_bottom = row + mcu_h - 1;
    return SegmentStep::same_tile;
  }
  // The segment is at the tile's last MCU row here, so the neighbour on the right starts back at
  // the top of this tile row.
  const uint32_t tile_top = row - tile_h;
  if (column < g.width) {  // the next tile to the right
    g.seg_left = column;
    g.seg_right = std::min(column + g.step - 1, column + tile_w - 1);
    g.seg_top = tile_top;
    g.seg_bottom = tile_top + mcu_h - 1;
    return SegmentStep::next_tile;
  }
  // Returns before changing the segment, so a further call gives image_done again.
  if (row >= g.height) return SegmentStep::image_done;
  g.seg_left = 0;  // the first tile of the next tile row
  g.seg_right = std::min(g.step - 1, tile_w - 1);
  g.seg_top = row;
  g.seg_bottom = row + mcu_h - 1;
  return SegmentStep::next_tile;
}

Rect band_rect(const Geometry& g) {
  Rect band;
  band.left = static_cast<uint16_t>(g.band_left);
  band.top = static_cast<uint16_t>(g.band_top);
  // The minimum is taken before narrowing to 16 bits, since a padded edge can lie beyond the
  // image. An image 100 wide padded to 112 has its right edge cut from 111 to 99.
  band.right = static_cast<uint16_t>(std::min<uint32_t>(g.band_right, g.width - 1u));
  band.bottom = static_cast<uint16_t>(std::min<uint32_t>(g.band_bottom, g.height - 1u));
  return band;
}
