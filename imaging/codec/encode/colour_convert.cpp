/*
 * Turns the source pixels of one MCU into 64-sample blocks by adding three table entries per
 * pixel. convert_mcu sends grey variants to convert_grey and the others, by pixel size, to
 * convert_colour, which picks the 4:4:4 or the subsampling loop. Pixel size and sampling are
 * template arguments there, so the inner loops carry no run-time tests for them. A caller with a
 * partial MCU first runs pad_edge_mcu, then converts through the row pointers it fills in.
 */
#include "imaging/codec/encode/colour_convert.h"

#include <cstring>

namespace {

// An entry: the contributions of one component value to Y, Cb and Cr.
struct ConversionEntry {
  int16_t y, cb, cr, unused;
};
struct ConversionTables {
  ConversionEntry blue[256], green[256], red[256];
};

// The coefficients of the stored tables. Y = 0.299 R + 0.587 G + 0.114 B;
// Cb = -0.169 R - 0.3316 G + 0.5 B; Cr = 0.5 R - 0.4186 G - 0.0813 B. A contribution is
// k (v - 128) 128 for Y and k (v - 128) 64 for the chroma, truncated toward zero.
constexpr ConversionTables make_tables() {
  ConversionTables t{};
  // Index c runs blue, green, red in the coefficient arrays and in tables below; the orders must
  // agree.
  const double y[3] = {0.114, 0.587, 0.299}, cb[3] = {0.5, -0.3316, -0.169},
               cr[3] = {-0.0813, -0.4186, 0.5};
  ConversionEntry* tables[3] = {t.blue, t.green, t.red};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      // Each entry is truncated by itself, so white sums to 1853 + 9542 + 4860 = 16255, not 127 x
      // 128 = 16256.
      tables[c][v].y = static_cast<int16_t>(y[c] * (v - 128) * 128);
      tables[c][v].cb = static_cast<int16_t>(cb[c] * (v - 128) * 64);
      tables[c][v].cr = static_cast<int16_t>(cr[c] * (v - 128) * 64);
    }
  return t;
}

constexpr ConversionTables kTables = make_tables();

inline int16_t wrap(int v) {
  return static_cast<int16_t>(v);
}

// The blue, green and red table indices of a pixel.
template <int Bpp>
inline void components(const uint8_t* p, int& b, int& g, int& r) {
  // A 5-bit value c gives index 8c + 5, from 5 for 0 to 253 for 31, so it stays inside the 256
  // entries. Bit 15 is ignored.
  if constexpr (Bpp == 2) {
    unsigned w = p[0] | (p[1] << 8);
    b = static_cast<int>((w & 31) * 8 + 5);
    g = static_cast<int>(((w >> 5) & 31) * 8 + 5);
    r = static_cast<int>(((w >> 10) & 31) * 8 + 5);
  } else {
    // A fourth byte, where the pixel has one, is skipped by the caller's step of Bpp.
    b = p[0], g = p[1], r = p[2];
  }
}

template <int Bpp>
inline const ConversionEntry* entries(const uint8_t* p, const ConversionEntry*& eg,
                                      const ConversionEntry*& er) {
  int b, g, r;
  components<Bpp>(p, b, g, r);
  eg = &kTables.green[g];
  er = &kTables.red[r];
  return &kTables.blue[b];
}

template <int Bpp>
void convert_444(const uint8_t* const* rows, int16_t* out) {
  int16_t* y = out;
  int16_t* cb = out + 64;
  int16_t* cr = out + 128;
  for (int k = 0; k < 8; ++k) {
    const uint8_t* p = rows[k];
    for (int x = 0; x < 8; ++x, p += Bpp) {
      const ConversionEntry *g, *r, *b = entries<Bpp>(p, g, r);
      y[8 * k + x] = wrap(b->y + g->y + r->y);
      // Chroma entries are scaled by 64; doubling the sum gives the 7 fractional bits that Y has
      // from its factor of 128.
      cb[8 * k + x] = wrap(2 * wrap(b->cb + g->cb + r->cb));
      cr[8 * k + x] = wrap(2 * wrap(b->cr + g->cr + r->cr));
    }
  }
}

// Luminance blocks side by side (hb across, vb down) and chroma averaged over hb x vb pixels:
// pairs sum their entries, groups of four sum halved entries.
template <int Bpp, int Hb, int Vb>
void convert_subsampled(const uint8_t* const* rows, int16_t* out) {
  constexpr int kLuma = Hb * Vb;
  int16_t* cb = out + 64 * kLuma;
  int16_t* cr = cb + 64;
  for (int k = 0; k < 8 * Vb; ++k) {
    const uint8_t* p = rows[k];
    // Blocks lie row by row: with 2 x 2, pixel x = 10 of row k = 9 goes to block 2 + 1 = 3, sample
    // 8 + 2 = 10.
    int16_t* yrow = out + 64 * (Hb * (k / 8)) + 8 * (k % 8);
    const int crow = 8 * (k / Vb);
    for (int x = 0; x < 8 * Hb; ++x, p += Bpp) {
      const ConversionEntry *g, *r, *b = entries<Bpp>(p, g, r);
      yrow[64 * (x / 8) + x % 8] = wrap(b->y + g->y + r->y);
      const int ci = crow + x / Hb;
      // Two entries scaled by 64 add up to the average scaled by 128, so no division is needed.
      if (kLuma == 2) {
        if ((x % Hb) == 0) cb[ci] = 0, cr[ci] = 0;
        cb[ci] = wrap(cb[ci] + b->cb + g->cb + r->cb);
        cr[ci] = wrap(cr[ci] + b->cr + g->cr + r->cr);
      } else {
        // The sum is cleared only at a group's first pixel; with 2 x 2 the second row must add to
        // what the first one left.
        if ((x % Hb) == 0 && (k % Vb) == 0) cb[ci] = 0, cr[ci] = 0;
        // Four entries halved to a scale of 32 again give 128. Each entry is shifted before the
        // addition, rounding down: -3 and -3 give -4, whereas shifting their sum gives -3. The
        // vector kernels halve in the same place, and the results must match bit for bit.
        cb[ci] = wrap(cb[ci] + (b->cb >> 1) + (g->cb >> 1) + (r->cb >> 1));
        cr[ci] = wrap(cr[ci] + (b->cr >> 1) + (g->cr >> 1) + (r->cr >> 1));
      }
    }
  }
}

void convert_grey(const McuConverter& c, const uint8_t* const* rows, int16_t* out) {
  const int hb = c.mcu_width / 8;
  for (int k = 0; k < c.mcu_height; ++k) {
    const uint8_t* p = rows[k];
    int16_t* yrow = out + 64 * (hb * (k / 8)) + 8 * (k % 8);
    for (int x = 0; x < c.mcu_width; ++x) yrow[64 * (x / 8) + x % 8] = wrap((p[x] - 128) * 128);
  }
  // Zero is neutral chroma after the level shift, so the three-component image stays grey.
  if (c.variant == ConvertVariant::grey_to_ycc)
    std::memset(out + 64 * c.luma_blocks, 0, sizeof(int16_t) * 64 * c.chroma_blocks);
}

template <int Bpp>
void convert_colour(const McuConverter& c, const uint8_t* const* rows, int16_t* out) {
  switch (c.variant) {
    case ConvertVariant::ycc444:
      convert_444<Bpp>(rows, out);
      break;
    case ConvertVariant::ycc2x1:
      convert_subsampled<Bpp, 2, 1>(rows, out);
      break;
    case ConvertVariant::ycc2x2:
      convert_subsampled<Bpp, 2, 2>(rows, out);
      break;
    case ConvertVariant::ycc4x1:
      convert_subsampled<Bpp, 4, 1>(rows, out);
      break;
    // The grey variants would leave the blocks unwritten here; convert_mcu handles them
    // beforehand.
    default:
      break;
  }
}

}  // namespace

void convert_mcu(const McuConverter& c, const uint8_t* const* rows, int16_t* blocks) {
  if (c.variant == ConvertVariant::grey || c.variant == ConvertVariant::grey_to_ycc) {
    convert_grey(c, rows, blocks);
    return;
  }
  switch (c.bytes_per_pixel) {
    case 2:
      convert_colour<2>(c, rows, blocks);
      break;
    case 3:
      convert_colour<3>(c, rows, blocks);
      break;
    default:
      convert_colour<4>(c, rows, blocks);
      break;
  }
}

void pad_edge_mcu(const McuConverter& c, const uint8_t* const* rows, int columns, int row_count,
                  uint8_t* edge, const uint8_t** rows_out) {
  const int bpp = c.bytes_per_pixel, row_bytes = c.mcu_width * bpp;
  for (int k = 0; k < c.mcu_height; ++k) rows_out[k] = edge + k * row_bytes;
  // With no pixels to copy, one row of bytes 128 stands in and the loop at the end repeats it. For
  // 8-bit components that value gives zero samples.
  if (columns < 1 || row_count < 1) {
    std::memset(edge, 128, static_cast<size_t>(row_bytes));
    row_count = 1;
  } else {
    if (columns > c.mcu_width) columns = c.mcu_width;
    if (row_count > c.mcu_height) row_count = c.mcu_height;
    for (int k = 0; k < row_count; ++k) {
      uint8_t* out = edge + k * row_bytes;
      std::memcpy(out, rows[k], static_cast<size_t>(columns * bpp));
      // A forward byte copy from the last pixel on repeats that pixel.
      for (int i = columns * bpp; i < row_bytes; ++i) out[i] = out[i - bpp];
    }
  }
  // row_count is at least 1 here, so a last row exists to copy from.
  for (int k = row_count; k < c.mcu_height; ++k)
    std::memcpy(edge + k * row_bytes, edge + (row_count - 1) * row_bytes,
                static_cast<size_t>(row_bytes));
}
