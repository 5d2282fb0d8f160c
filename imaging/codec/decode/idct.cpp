#include "imaging/codec/decode/idct.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/codec/common/standard_tables.h"

namespace {

inline int16_t wrap(int v) {
  return static_cast<int16_t>(v);
}
// Multiplies by k / 32768, rounded to nearest by the 16384: mul(200, 23170) is 4650384 >> 15 =
// 141.
inline int16_t mul(int a, int k) {
  return wrap((a * k + 16384) >> 15);
}

struct ChromaTables {
  ChromaEntry cb[1024], cr[1024];
};

constexpr ChromaTables make_chroma() {
  ChromaTables t{};
  const double red_factor = static_cast<double>(1.402f);  // 1.402 in single precision
  for (int i = 0; i < 1024; ++i) {
    // The index is a 10-bit two's complement number, so 1023 stands for -1. It counts quarter
    // steps of chrominance, and the factor 32 brings the result to 128 per output level, the scale
    // clamp7 shifts away. The 64 is half a level, for rounding: s = 40 (10 levels) gives blue
    // 2329, and 2329 >> 7 = 18 for 17.7.
    int s = i < 512 ? i : i - 1024;
    t.cb[i] = {static_cast<int16_t>(64 + 32 * 1.77 * s),
               static_cast<int16_t>(64 - 32 * 0.3437 * s)};
    t.cr[i] = {static_cast<int16_t>(-32 * 0.7143 * s),
               static_cast<int16_t>(64 + 32 * red_factor * s)};
  }
  return t;
}
constexpr ChromaTables kChroma = make_chroma();

// One-dimensional inverse transform over eight lanes: x[k][l] is input k of lane l.
inline void transform(int16_t (*x)[8], int16_t (*y)[8]) {
  // Nothing here normalises, so the coefficients must arrive with any scaling already in them: a
  // lone input 0 of 100 leaves 100 in all eight outputs. Doubling before mul makes the net factor
  // 2k / 32768, about 1.848 for 30274. Sums are cut to 16 bits before they enter a mul; dropping
  // such a wrap would change the product whenever a sum overflows.
  for (int l = 0; l < 8; ++l) {
    int16_t a0 = wrap(x[0][l] + x[4][l]), a4 = wrap(x[0][l] - x[4][l]);
    int16_t a1 = wrap(x[1][l] + x[7][l]), a7 = mul(wrap(2 * wrap(x[1][l] - x[7][l])), 30274);
    int16_t a2 = wrap(x[2][l] + x[6][l]), a6 = mul(wrap(2 * wrap(x[2][l] - x[6][l])), 23170);
    int16_t a3 = wrap(x[3][l] + x[5][l]), a5 = mul(wrap(2 * wrap(x[3][l] - x[5][l])), 12540);
    int16_t e0 = wrap(a0 + a2), e2 = wrap(a0 - a2), t = wrap(a6 - a2);
    int16_t e1 = wrap(a4 + t), e3 = wrap(a4 - t);
    int16_t p = wrap(a7 - a1), q = wrap(a5 - a3), o1 = wrap(p + q);
    int16_t o2 = mul(wrap(2 * wrap(p - q)), 23170), s = wrap(a1 + a3);
    int16_t o3 = mul(wrap(2 * wrap(a1 - a3)), 23170);
    // Outputs n and 7 - n are the sum and difference of the same even and odd parts.
    y[0][l] = wrap(e0 + s);
    y[7][l] = wrap(e0 - s);
    int16_t u = wrap(o2 - s);
    y[3][l] = wrap(e2 + u);
    y[4][l] = wrap(e2 - u);
    y[1][l] = wrap(e1 + o1);
    y[6][l] = wrap(e1 - o1);
    int16_t w = wrap(o3 - o1);
    y[2][l] = wrap(e3 + w);
    y[5][l] = wrap(e3 - w);
  }
}

// A channel sum at 7 fraction bits as a byte: 0 below 0, 255 from 0x8000 up. The sums are taken
// in full: in 16 bits a bright luminance with a strong chrominance part (a ringing edge beside a
// saturated colour) would run past 0xC000 and come out black, and a dark one with a strong
// negative part would come out white.
inline uint8_t clamp7(int v) {
  return v < 0 ? 0 : v < 0x8000 ? uint8_t(v >> 7) : 255;
}
inline uint16_t luma(int16_t y) {
  return static_cast<uint16_t>((static_cast<uint16_t>(y) >> 1) ^ 0x4000);
}

// One-byte output stores the green argument alone, and four-byte output leaves the fourth byte
// untouched. In 5-5-5 the low byte comes first: blue 255, green 0, red 255 pack to 0x7C1F.
template <int Bytes>
inline void put_pixel(uint8_t* p, uint8_t b, uint8_t g, uint8_t r) {
  if constexpr (Bytes == 2) {
    uint16_t v = static_cast<uint16_t>((b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10));
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
  } else if constexpr (Bytes == 1) {
    p[0] = g;
  } else {
    p[0] = b, p[1] = g, p[2] = r;
  }
}

// Chrominance sample of pixel (x, y): (x / Hs, y / Vs). Each sample's two table entries serve
// the Hs pixels of a row that share it.
template <int Bytes, int Hs, int Vs>
void convert_colour(const ColourOutput& c, const int16_t* blocks, uint8_t* const* rows, int columns,
                    int row_count) {
  const int hb = c.mcu_width / 8;
  const int16_t* cbs = blocks + 64 * c.luma_blocks;
  const int16_t* crs = cbs + 64;
  for (int y = 0; y < row_count; ++y) {
    uint8_t* out = rows[y];
    const int16_t* yrow = blocks + 64 * ((y / 8) * hb) + (y % 8);
    const int crow = y / Vs;
    for (int x0 = 0; x0 < columns; x0 += Hs) {
      const int ci = crow + 8 * (x0 / Hs);
      const ChromaEntry& b = kChroma.cb[(static_cast<uint16_t>(cbs[ci]) >> 6) & 1023];
      const ChromaEntry& r = kChroma.cr[(static_cast<uint16_t>(crs[ci]) >> 6) & 1023];
      const int n = columns - x0 < Hs ? columns - x0 : Hs;
      for (int j = 0; j < n; ++j, out += Bytes) {
        const int x = x0 + j;
        const int Y = luma(yrow[64 * (x / 8) + 8 * (x % 8)]);
        put_pixel<Bytes>(out, clamp7(Y + b.first), clamp7(Y + b.second + r.first),
                         clamp7(Y + r.second));
      }
    }
  }
}

// Reads a single block, so columns and row_count must not exceed 8.
template <int Bytes>
void convert_grey(const int16_t* block, uint8_t* const* rows, int columns, int row_count) {
  for (int y = 0; y < row_count; ++y) {
    uint8_t* out = rows[y];
    for (int x = 0; x < columns; ++x, out += Bytes) {
      uint8_t v = clamp7(luma(block[8 * x + y]));
      if constexpr (Bytes == 1) {
        out[0] = v;
      } else {
        put_pixel<Bytes>(out, v, v, v);
      }
    }
  }
}

// A whole MCU: 8 Hs x 8 Vs pixels, luminance blocks Hs across and Vs down.
template <int Bytes, int Hs, int Vs>
void convert_full(const int16_t* blocks, uint8_t* const* rows) {
  const int16_t* cbs = blocks + 64 * Hs * Vs;
  const int16_t* crs = cbs + 64;
  for (int y = 0; y < 8 * Vs; ++y) {
    uint8_t* out = rows[y];
    const int16_t* yrow = blocks + 64 * (Hs * (y / 8)) + (y % 8);
    const int16_t* cbrow = cbs + (y / Vs);
    const int16_t* crrow = crs + (y / Vs);
    for (int cx = 0; cx < 8; ++cx) {
      const ChromaEntry& b = kChroma.cb[(static_cast<uint16_t>(cbrow[8 * cx]) >> 6) & 1023];
      const ChromaEntry& r = kChroma.cr[(static_cast<uint16_t>(crrow[8 * cx]) >> 6) & 1023];
      const int green = b.second + r.first;
      for (int j = 0; j < Hs; ++j, out += Bytes) {
        const int x = cx * Hs + j;
        const int Y = luma(yrow[64 * (x / 8) + 8 * (x % 8)]);
        put_pixel<Bytes>(out, clamp7(Y + b.first), clamp7(Y + green), clamp7(Y + r.second));
      }
    }
  }
}

template <int Bytes>
void convert_sampled(const ColourOutput& c, const int16_t* blocks, uint8_t* const* rows,
                     int columns, int row_count) {
  // Only whole MCUs may take the fast path, as it ignores columns and row_count. four_by_one is
  // kept out because the default below would convert it as two_by_two.
  if (columns == c.mcu_width && row_count == c.mcu_height &&
      c.variant != OutputVariant::four_by_one) {
    switch (c.variant) {
      case OutputVariant::one_by_one:
        return convert_full<Bytes, 1, 1>(blocks, rows);
      case OutputVariant::two_by_one:
        return convert_full<Bytes, 2, 1>(blocks, rows);
      default:
        return convert_full<Bytes, 2, 2>(blocks, rows);
    }
  }
  switch (c.variant) {
    case OutputVariant::one_by_one:
      convert_colour<Bytes, 1, 1>(c, blocks, rows, columns, row_count);
      break;
    case OutputVariant::two_by_one:
      convert_colour<Bytes, 2, 1>(c, blocks, rows, columns, row_count);
      break;
    case OutputVariant::two_by_two:
      convert_colour<Bytes, 2, 2>(c, blocks, rows, columns, row_count);
      break;
    default:
      convert_colour<Bytes, 4, 1>(c, blocks, rows, columns, row_count);
      break;  // (x / 4, y)
  }
}

}  // namespace

const ChromaEntry* cb_table() {
  return kChroma.cb;
}
const ChromaEntry* cr_table() {
  return kChroma.cr;
}

void dequantise_and_transform(int16_t* block, const DequantTable& t) {
  int16_t natural[64] = {};
  // Skipping zeros is exact, since a zero coefficient dequantises to 0 and natural starts out
  // cleared.
  for (int i = 0; i < 64; ++i)
    if (block[i] != 0) natural[kZigzag[i]] = dequantise(block[i], kZigzag[i], t);
  std::memcpy(block, natural, sizeof natural);
  inverse_transform(block);
}

void inverse_transform(int16_t* block) {
  int16_t in[8][8], cols[8][8], rows[8][8];
  std::memcpy(in, block, sizeof in);
  // Columns: lane c, input k is row k of column c. A column whose inputs 1..7 are zero gives
  // its input 0 in every output (the transform reduces to that exactly).
  bool ac = false;
  for (int k = 1; k < 8 && !ac; ++k)
    for (int c = 0; c < 8; ++c) ac |= in[k][c] != 0;
  if (ac) {
    transform(in, cols);  // cols[n][c]: sample row n of column c
  } else {
    for (int n = 0; n < 8; ++n) std::memcpy(cols[n], in[0], sizeof in[0]);
  }
  // Rows: lane r, input k is column k of row r.
  int16_t t_in[8][8];
  // transform() works across lanes, so the block is transposed to make each row a lane.
  for (int n = 0; n < 8; ++n)
    for (int c = 0; c < 8; ++c) t_in[c][n] = cols[n][c];
  // Tested on the column pass's output. A block with only its first coefficient set takes both
  // shortcuts: 100 there makes every sample 800.
  bool row_ac = false;
  for (int k = 1; k < 8 && !row_ac; ++k)
    for (int r = 0; r < 8; ++r) row_ac |= t_in[k][r] != 0;
  if (row_ac) {
    transform(t_in, rows);  // rows[m][r]: sample (r, m)
  } else {
    for (int m = 0; m < 8; ++m) std::memcpy(rows[m], t_in[0], sizeof t_in[0]);
  }
  // Above 4095 gives 0x7FFF, below -4096 gives -32768, the rest is multiplied by 8: a saturating
  // multiplication by 8.
  for (int r = 0; r < 8; ++r)
    for (int m = 0; m < 8; ++m) {
      int v = rows[m][r] * 8;
      block[8 * m + r] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
}

void convert_mcu_out(const ColourOutput& c, const int16_t* blocks, uint8_t* const* rows,
                     int columns, int row_count) {
  if (c.variant == OutputVariant::grey) {
    switch (c.pixel_bytes) {
      case 1:
        convert_grey<1>(blocks, rows, columns, row_count);
        break;
      case 2:
        convert_grey<2>(blocks, rows, columns, row_count);
        break;
      case 3:
        convert_grey<3>(blocks, rows, columns, row_count);
        break;
      default:
        convert_grey<4>(blocks, rows, columns, row_count);
        break;
    }
    return;
  }
  switch (c.pixel_bytes) {
    case 1:
      convert_sampled<1>(c, blocks, rows, columns, row_count);
      break;
    case 2:
      convert_sampled<2>(c, blocks, rows, columns, row_count);
      break;
    case 3:
      convert_sampled<3>(c, blocks, rows, columns, row_count);
      break;
    default:
      convert_sampled<4>(c, blocks, rows, columns, row_count);
      break;
  }
}

void build_wide_dequant(const uint16_t* zigzag_table, WideDequant& out) {
  for (int i = 0; i < 64; ++i) {
    const int k = kZigzag[i];
    out.scale[k] =
        static_cast<float>(8.0 * zigzag_table[i] * kDctFactor[k / 8] * kDctFactor[k % 8]);
  }
}

void dequantise_wide(const int16_t* in, int16_t* out, int count,
                     const WideDequant* const* per_block, int period) {
  for (int b = 0; b < count; ++b) {
    const float* scale = per_block[b % period]->scale;
    const int16_t* from = in + 64 * b;
    int16_t* to = out + 64 * b;
    for (int k = 0; k < 64; ++k) {
      const float v = std::nearbyint(static_cast<float>(from[k]) * scale[k]);
      to[k] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
  }
}
