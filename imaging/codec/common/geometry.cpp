#include "imaging/codec/common/geometry.h"

#include <algorithm>

namespace {

struct Layout {
  int16_t bits[4], extra[4];
  int components, bytes_per_pixel;
};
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
constexpr Pattern kPatterns[] = {
    {{2, 1, 1, 0}, {1, 1, 1, 0}, 3, 16, 8},
    {{1, 1, 1, 0}, {1, 1, 1, 0}, 3, 8, 8},
    {{2, 1, 1, 0}, {2, 1, 1, 0}, 3, 16, 16},
    {{4, 1, 1, 0}, {1, 1, 1, 0}, 3, 32, 8},
};

int components_of(int16_t colour_space) {
  return colour_space == 0 ? 3 : colour_space == 1 ? 1 : 0;
}

uint32_t round_up(uint32_t v, uint32_t m) {
  return m ? (v + m - 1) / m * m : v;
}

uint64_t rowbytes(uint32_t w, uint16_t bits) {
  return (uint64_t{w} * bits + 7) / 8;
}

// The chunk: the widest run of MCUs handled in one call.
uint32_t chunk_for(uint32_t n, uint32_t t, uint32_t max_mcus) {
  uint32_t chunk = 1;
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
  if (largest != hmax * vmax || sum > 10) return st::bad_sampling;
  mcu_width = static_cast<uint16_t>(8 * hmax);
  mcu_height = static_cast<uint16_t>(8 * vmax);
  return st::ok;
}

Status pixel_bits(int16_t pixel_model, const int16_t component_bits[4], const int16_t extra_bits[4],
                  uint16_t& bits) {
  if (pixel_model < 0 || pixel_model > 2) return st::bad_pixel_model;
  int n = pixel_model == 0 ? 3 : pixel_model == 1 ? 1 : 0;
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
  for (int i = 0; i < 4 && layout < 0; ++i)
    if (std::equal(component_bits, component_bits + 4, kLayouts[i].bits) &&
        std::equal(extra_bits, extra_bits + 4, kLayouts[i].extra))
      layout = i;
  if (layout < 0) return st::bad_pixel_layout;
  out = Conversion{};
  out.layout = layout;
  out.bytes_per_pixel = kLayouts[layout].bytes_per_pixel;
  if (colour_space == 0) {
    int pattern = -1;
    for (int i = 0; i < 4 && pattern < 0; ++i)
      if (std::equal(h, h + 4, kPatterns[i].h) && std::equal(v, v + 4, kPatterns[i].v)) pattern = i;
    if (pattern < 0) return st::bad_sampling;
    out.pattern = pattern;
    out.components = kPatterns[pattern].components;
    out.mcu_width = kPatterns[pattern].mcu_width;
    out.mcu_height = kPatterns[pattern].mcu_height;
    for (int c = 0; c < 3; ++c) out.blocks[c] = h[c] * v[c];
  } else if (colour_space == 1) {
    out.components = 1;
    out.blocks[0] = 1;
  } else {
    return st::bad_colour_space;
  }
  out.bytes_per_mcu_width = out.mcu_width * out.bytes_per_pixel;
  return st::ok;
}

Status plan_bands(Geometry& g) {
  const uint32_t W = g.width, H = g.height, MW = g.mcu_width, MH = g.mcu_height;
  if (W == 0 || H == 0) return st::zero_size;
  uint32_t tw = g.tile_width, th = g.tile_height;
  if (tw < W) {
    if (tw == 0 || tw % MW) return st::bad_tile_size;
    g.padded_tile_width = tw;
  } else {
    tw = W;
    g.padded_tile_width = round_up(W, MW);
  }
  if (th < H) {
    if (th == 0 || th % MH) return st::bad_tile_size;
    g.padded_tile_height = th;
  } else {
    th = H;
    g.padded_tile_height = round_up(H, MH);
  }
  g.tile_width = static_cast<uint16_t>(tw);
  g.tile_height = static_cast<uint16_t>(th);
  const uint32_t TW = g.padded_tile_width, TH = g.padded_tile_height;
  const uint32_t mw = std::min(MW, W), mh = std::min(MH, H);
  const uint16_t bits = g.bits_per_pixel;
  const bool requested = g.band_width != 0 && g.band_height != 0;
  uint64_t budget = g.budget;
  uint32_t BW = g.band_width, BH = g.band_height;

  for (int attempt = 0;; ++attempt) {
    if (requested && attempt == 0) {
      if (BW < mw || BH < mh) return st::band_too_small;
      budget = 0;
      if (BW < tw) {
        BW = BW / MW * MW;
        BH = mh;
        g.state = 0;
      } else if (BH < th) {
        BW = tw;
        BH = BH / MH * MH;
        g.state = 1;
      } else if (BW >= W) {
        BW = W;
        BH = BH >= H ? H : BH / th * th;
        g.state = 3;
      } else {
        BH = th;
        BW = BW / tw * tw;
        g.state = 2;
      }
    } else {
      if (budget == 0) return st::band_too_small;
      if (budget >= H * rowbytes(W, bits)) {
        BW = W, BH = H, g.state = 3;
      } else if (budget >= th * rowbytes(W, bits)) {
        BW = W;
        BH = static_cast<uint32_t>(budget / (th * rowbytes(W, bits))) * th;
        g.state = 3;
      } else if (budget >= th * rowbytes(tw, bits)) {
        BH = th;
        BW = static_cast<uint32_t>(budget / (th * rowbytes(tw, bits))) * tw;
        g.state = 2;
      } else if (budget < mh * rowbytes(mw, bits)) {
        return st::band_too_small;
      } else if (budget >= mh * rowbytes(tw, bits)) {
        BW = tw;
        BH = static_cast<uint32_t>(budget / (MH * rowbytes(tw, bits))) * MH;
        g.state = 1;
      } else {
        BH = mh;
        BW = static_cast<uint32_t>(budget / (mh * rowbytes(MW, bits))) * MW;
        g.state = 0;
      }
    }
    if (rowbytes(BW, bits) <= 0xFFFF) break;
    if (attempt == 3) return st::band_too_small;
    // Rows of more than 65,535 bytes: plan again with a budget of BH rows of at most that.
    budget = uint64_t{BH} * 65535;
    BW = BH = 0;
  }
  if (BW == 0 || BH == 0) return st::band_too_small;

  const uint32_t max_mcus = std::max<uint32_t>(1, g.largest_band_width / MW);
  const uint32_t t = TW / MW;
  if (g.state != 0 || requested) {
    uint32_t n = g.state == 0 ? BW / MW : TW / MW;
    g.chunk = chunk_for(n, t, max_mcus);
  } else {
    // The chunk and the band width together: the divisor l of t that needs the fewest bands.
    uint32_t best_score = UINT32_MAX, best_l = 1, best_bw = BW / MW;
    auto consider = [&](uint32_t l) {
      if (l > max_mcus || l > BW / MW) return;
      uint32_t bw = (BW / MW) / l * l;
      if (bw == 0) return;
      uint32_t r = (t + bw - 1) / bw;
      uint64_t score = uint64_t{t / l} * r * r;
      if (score < best_score) {
        best_score = static_cast<uint32_t>(std::min<uint64_t>(score, UINT32_MAX - 1));
        best_l = l;
        best_bw = bw;
      }
    };
    for (uint32_t i = 1; i * i <= t; ++i) {
      if (t % i) continue;
      consider(i);
      consider(t / i);
    }
    g.chunk = best_l;
    BW = best_bw * MW;
  }
  g.band_width = static_cast<uint16_t>(std::min<uint32_t>(BW, 0xFFFF));
  g.band_height = static_cast<uint16_t>(std::min<uint32_t>(BH, 0xFFFF));
  g.padded_width = round_up(W, TW);
  g.padded_height = round_up(H, TH);
  switch (g.state) {
    case 0:
      g.step = BW, g.band_rect_width = BW, g.band_rect_height = MH;
      break;
    case 1:
      g.step = TW, g.band_rect_width = TW, g.band_rect_height = BH;
      break;
    case 2:
      g.step = TW, g.band_rect_width = BW, g.band_rect_height = TH;
      break;
    default:
      g.step = TW;
      g.band_rect_width = g.padded_width;
      g.band_rect_height = BH == H ? g.padded_height : BH;
  }
  g.seg_left = 0, g.seg_top = 0, g.seg_right = g.step - 1, g.seg_bottom = MH - 1;
  g.band_left = 0, g.band_top = 0;
  g.band_right = g.band_rect_width - 1, g.band_bottom = g.band_rect_height - 1;
  return st::ok;
}

Status plan_bands_for(CodecParams& p, const Conversion& conv, uint16_t bits, Geometry& g) {
  g = Geometry{};
  g.width = p.width, g.height = p.height;
  g.tile_width = p.tile_width, g.tile_height = p.tile_height;
  g.mcu_width = conv.mcu_width, g.mcu_height = conv.mcu_height;
  g.budget = p.memory_budget;
  g.bits_per_pixel = bits;
  g.largest_band_width = uint32_t{kMaxBandMcus} * conv.mcu_width;
  if (Status s = plan_bands(g); s != st::ok) return s;
  p.band_width = g.band_width;
  p.band_height = g.band_height;
  return st::ok;
}

void next_band(Geometry& g) {
  g.band_left = g.seg_left;
  g.band_top = g.seg_top;
  const uint32_t TH = g.padded_tile_height;
  switch (g.state) {
    case 0:
      g.band_right = g.seg_right;
      g.band_bottom = g.seg_bottom;
      break;
    case 1: {
      g.band_right = g.seg_right;
      uint32_t tile_last = (g.seg_top / TH + 1) * TH - 1;
      g.band_bottom = std::min(g.band_top + g.band_height - 1, tile_last);
      break;
    }
    case 2:
      g.band_right = std::min(g.band_left + g.band_width - 1, g.padded_width - 1);
      g.band_bottom = g.band_top + TH - 1;
      break;
    default:
      g.band_right = g.padded_width - 1;
      g.band_bottom = g.band_top + g.band_height - 1;
      if (g.band_bottom >= g.height) g.band_bottom = g.padded_height - 1;
  }
}

int advance_segment(Geometry& g) {
  const uint32_t TW = g.padded_tile_width, TH = g.padded_tile_height, MH = g.mcu_height;
  uint32_t c = g.seg_right + 1;
  if (c % TW != 0) {
    uint32_t tile_right = (c / TW + 1) * TW - 1;
    g.seg_left = c;
    g.seg_right = std::min(g.seg_right + g.step, tile_right);
    return 0;
  }
  uint32_t f = g.seg_bottom + 1;
  uint32_t tile_left = (g.seg_left / TW) * TW;
  if (f % TH != 0) {
    g.seg_left = tile_left;
    g.seg_right = std::min(tile_left + g.step - 1, tile_left + TW - 1);
    g.seg_top = f;
    g.seg_bottom = f + MH - 1;
    return 0;
  }
  uint32_t tile_top = f - TH;
  if (c < g.width) {
    g.seg_left = c;
    g.seg_right = std::min(c + g.step - 1, c + TW - 1);
    g.seg_top = tile_top;
    g.seg_bottom = tile_top + MH - 1;
    return 1;
  }
  if (f >= g.height) return 2;
  g.seg_left = 0;
  g.seg_right = std::min(g.step - 1, TW - 1);
  g.seg_top = f;
  g.seg_bottom = f + MH - 1;
  return 1;
}
