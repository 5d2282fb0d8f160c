#include "imaging/codec/decode/general_output.h"

#include <algorithm>

namespace {

constexpr int kMaxBlocks = 10;  // blocks of an MCU, as JPEG bounds them
constexpr int kMaxMcuSide = 32;

// A sample (256 x (value - 128)) as an 8-bit value.
inline uint8_t level(int s) {
  const int v = (s >> 8) + 128;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

template <int Bytes>
inline void put(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  if constexpr (Bytes == 1) {
    p[0] = g;
  } else if constexpr (Bytes == 2) {
    const uint16_t v = static_cast<uint16_t>((b >> 3) | ((g >> 3) << 5) | ((r >> 3) << 10));
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
  } else {
    p[0] = b, p[1] = g, p[2] = r;
  }
}

// Where each pixel's sample of each component lies in the MCU's blocks: the offset of the
// pixel's column and of its row, apart.
struct SampleMap {
  int first[4];  // the component's first block in the MCU
  int16_t column[4][kMaxMcuSide];
  int16_t row[4][kMaxMcuSide];
};

void map_samples(const ColourOutput& c, SampleMap& m) {
  const int hmax = c.mcu_width / 8, vmax = c.mcu_height / 8;
  int first = 0;
  for (int k = 0; k < c.components; ++k) {
    m.first[k] = first;
    const int ex = hmax / c.h[k], ey = vmax / c.v[k];
    for (int x = 0; x < c.mcu_width; ++x) {
      const int sx = x / ex;
      m.column[k][x] = static_cast<int16_t>(64 * (sx / 8) + 8 * (sx % 8));
    }
    for (int y = 0; y < c.mcu_height; ++y) {
      const int sy = y / ey;
      m.row[k][y] = static_cast<int16_t>(64 * c.h[k] * (sy / 8) + sy % 8);
    }
    first += 64 * c.h[k] * c.v[k];
  }
}

// Y Cb Cr samples at 1/256 as red, green and blue: red = Y + 1.402 Cr,
// green = Y - 0.34414 Cb - 0.71414 Cr, blue = Y + 1.772 Cb (16-bit fractions).
inline void from_ycbcr(int y, int cb, int cr, uint8_t& r, uint8_t& g, uint8_t& b) {
  const int64_t u = cb, v = cr;  // a sample times 116,130 needs more than 31 bits
  r = level(y + static_cast<int>((91881 * v + 32768) >> 16));
  g = level(y - static_cast<int>((22554 * u + 46802 * v - 32768) >> 16));
  b = level(y + static_cast<int>((116130 * u + 32768) >> 16));
}

// v x k / 255, rounded.
inline uint8_t ink(int v, int k) {
  const int t = v * k + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

template <int Bytes>
void convert_mcu(const ColourOutput& c, const SampleMap& m, const int16_t* mcu,
                 uint8_t* const* rows, size_t at, int columns, int row_count) {
  const bool four = c.components == 4;
  const int16_t* p[4];
  for (int k = 0; k < 4; ++k) p[k] = mcu + m.first[k < c.components ? k : 0];
  for (int y = 0; y < row_count; ++y) {
    uint8_t* out = rows[y] + at;
    const int16_t* r0 = p[0] + m.row[0][y];
    const int16_t* r1 = p[1] + m.row[1][y];
    const int16_t* r2 = p[2] + m.row[2][y];
    const int16_t* r3 = p[3] + (four ? m.row[3][y] : 0);
    for (int x = 0; x < columns; ++x, out += Bytes) {
      const int a = r0[m.column[0][x]], b = r1[m.column[1][x]], d = r2[m.column[2][x]];
      uint8_t red, green, blue;
      if (c.colour == FrameColour::ycbcr || c.colour == FrameColour::ycck) {
        from_ycbcr(a, b, d, red, green, blue);
      } else {
        red = level(a), green = level(b), blue = level(d);
      }
      if (four) {
        uint8_t k = level(r3[m.column[3][x]]);
        // Y Cb Cr of YCCK gives cyan, magenta and yellow as inks (libjpeg's 255 - red and so on,
        // then read as inverted); CMYK without an Adobe segment is not inverted at all.
        if (c.colour != FrameColour::inverted_cmyk)
          red = uint8_t(255 - red), green = uint8_t(255 - green), blue = uint8_t(255 - blue);
        if (c.colour == FrameColour::cmyk) k = uint8_t(255 - k);
        red = ink(red, k), green = ink(green, k), blue = ink(blue, k);
      }
      put<Bytes>(out, red, green, blue);
    }
  }
}

template <int Bytes>
void convert_run(const ColourOutput& c, const int16_t* blocks, int mcus, uint8_t* const* rows,
                 int columns, int row_count) {
  SampleMap m;
  map_samples(c, m);
  int per_mcu = 0;
  for (int k = 0; k < c.components; ++k) per_mcu += 64 * c.h[k] * c.v[k];
  for (int i = 0; i < mcus && i * c.mcu_width < columns; ++i) {
    const int n = std::min(c.mcu_width, columns - i * c.mcu_width);
    const size_t at = static_cast<size_t>(i) * c.mcu_width * Bytes;
    convert_mcu<Bytes>(c, m, blocks + i * per_mcu, rows, at, n, row_count);
  }
}

}  // namespace

Status setup_general_conversion(const CodecParams& c, int components, Conversion& out) {
  // The pixel layout as for one grey component; the MCU of the frame's factors.
  const int16_t one[4] = {1, 1, 1, 1};
  SQZ_TRY(setup_conversion(c.pixel_model, c.component_bits, c.extra_bits, 1, one, one, out));
  int hmax = 0, vmax = 0, blocks = 0;
  for (int k = 0; k < components; ++k) {
    const int h = c.h_sampling[k], v = c.v_sampling[k];
    if (h < 1 || h > 4 || v < 1 || v > 4) return st::bad_sampling;
    hmax = std::max(hmax, h), vmax = std::max(vmax, v), blocks += h * v;
  }
  if (blocks > kMaxBlocks) return st::bad_sampling;
  for (int k = 0; k < components; ++k) {
    if (hmax % c.h_sampling[k] || vmax % c.v_sampling[k]) return st::bad_sampling;
    out.blocks[k] = c.h_sampling[k] * c.v_sampling[k];
  }
  out.components = components;
  out.mcu_width = static_cast<uint16_t>(8 * hmax);
  out.mcu_height = static_cast<uint16_t>(8 * vmax);
  out.bytes_per_mcu_width = out.mcu_width * out.bytes_per_pixel;
  return st::ok;
}

void set_general_output(const CodecParams& p, int components, FrameColour colour, ColourOutput& c) {
  c.general = true;
  c.colour = colour;
  c.components = components;
  c.luma_blocks = p.h_sampling[0] * p.v_sampling[0];
  for (int k = 0; k < 4; ++k) {
    c.h[k] = k < components ? p.h_sampling[k] : 1;
    c.v[k] = k < components ? p.v_sampling[k] : 1;
  }
}

void convert_general(const ColourOutput& c, const int16_t* blocks, int mcus, uint8_t* const* rows,
                     int columns, int row_count) {
  switch (c.pixel_bytes) {
    case 1:
      return convert_run<1>(c, blocks, mcus, rows, columns, row_count);
    case 2:
      return convert_run<2>(c, blocks, mcus, rows, columns, row_count);
    case 3:
      return convert_run<3>(c, blocks, mcus, rows, columns, row_count);
    default:
      return convert_run<4>(c, blocks, mcus, rows, columns, row_count);
  }
}
