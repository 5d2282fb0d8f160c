// The encoder kernels as templates over the vector width, included by one file per x86-64
// instruction set (see simd_x86.h for why everything here has internal linkage). Each half of a
// vector carries eight pixels of one row, or one block.
#pragma once

#include "imaging/codec/common/simd_x86.h"
#include "imaging/codec/encode/encode_kernels.h"

namespace {

// ---- Colour conversion ----

// Component values minus 128 (signed 16-bit) of eight pixels per half.
template <class V>
struct Pixels {
  V b, g, r;
};

#if defined(__SSSE3__)
// Byte masks that gather component c of eight pixels of bpp bytes into words: from a first load
// at the pixels and a second one at `second` bytes further.
struct GatherMasks {
  uint8_t first[3][16], second[3][16];
};
constexpr GatherMasks make_gather(int bpp, int second) {
  GatherMasks m{};
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 8; ++j) {
      const int s = bpp * j + c;
      m.first[c][2 * j] = s < 16 ? static_cast<uint8_t>(s) : 0x80;
      m.second[c][2 * j] = s < 16 ? 0x80 : static_cast<uint8_t>(s - second);
      m.first[c][2 * j + 1] = m.second[c][2 * j + 1] = 0x80;
    }
  return m;
}
inline constexpr GatherMasks kGather24 = make_gather(3, 8);
inline constexpr GatherMasks kGather32 = make_gather(4, 16);

template <class V>
V gather(const GatherMasks& m, int c, V first, V second) {
  return or_(shuffle8(first, bytes16<V>(m.first[c])), shuffle8(second, bytes16<V>(m.second[c])));
}
#else
// Four pixels spread over 32-bit lanes: blue, green, red in the low three bytes.
inline void components_of_dwords(V128 x0, V128 x1, Pixels<V128>& p) {
  const V128 byte = _mm_set1_epi32(0xFF);
  p.b = packs32(_mm_and_si128(x0, byte), _mm_and_si128(x1, byte));
  p.g = packs32(_mm_and_si128(srl32<8>(x0), byte), _mm_and_si128(srl32<8>(x1), byte));
  p.r = packs32(_mm_and_si128(srl32<16>(x0), byte), _mm_and_si128(srl32<16>(x1), byte));
}
// Bytes 0-2, 3-5, 6-8, 9-11 of a into the four 32-bit lanes.
inline V128 spread24(V128 a) {
  return unpacklo64(unpacklo32(a, bytes_right<3>(a)),
                    unpacklo32(bytes_right<6>(a), bytes_right<9>(a)));
}
#endif

// Eight pixels per half from p[half] (Bpp 2: 5-5-5 words; 3: blue, green, red; 4: and one more).
template <class V, int Bpp>
SQZ_ALWAYS_INLINE Pixels<V> load_pixels(const uint8_t* const* p) {
  Pixels<V> px;
  if constexpr (Bpp == 2) {
    const V w = load_halves<V>(p, 0), five = splat<V>(31), bias = splat<V>(123);
    // Index c x 8 + 5 of a 5-bit value c, minus 128.
    px.b = sub(sll<3>(and_(w, five)), bias);
    px.g = sub(sll<3>(and_(srl<5>(w), five)), bias);
    px.r = sub(sll<3>(and_(srl<10>(w), five)), bias);
    return px;
  } else {
#if defined(__SSSE3__)
    const GatherMasks& m = Bpp == 3 ? kGather24 : kGather32;
    const V first = load_halves<V>(p, 0), second = load_halves<V>(p, Bpp == 3 ? 8 : 16);
    px.b = gather(m, 0, first, second);
    px.g = gather(m, 1, first, second);
    px.r = gather(m, 2, first, second);
#else
    if constexpr (Bpp == 3) {
      components_of_dwords(spread24(load_halves<V128>(p, 0)),
                           spread24(bytes_right<4>(load_halves<V128>(p, 8))), px);
    } else {
      components_of_dwords(load_halves<V128>(p, 0), load_halves<V128>(p, 16), px);
    }
#endif
    const V bias = splat<V>(128);
    px.b = sub(px.b, bias), px.g = sub(px.g, bias), px.r = sub(px.r, bias);
    return px;
  }
}

// One entry of a conversion table for value v = d + 128 is trunc(k d s) with s = 128 (Y) or 64
// (chroma), as colour_convert builds it. Its magnitude for x = |d| <= 128 is taken as
// (x << whole) + (x << shift) f / 65536 (no first term where whole is negative), or, for green's
// Cr, as 26 x + 51795 x / 65536; the constants are checked against every entry as they are
// compiled.
struct ShiftedFactor {
  int whole, shift;
  uint16_t factor;
};
constexpr int table_entry(double k, int scale, int d) {
  return static_cast<int16_t>(k * d * scale);
}
constexpr bool exact(ShiftedFactor f, double k, int scale) {
  for (int d = -128; d < 128; ++d) {
    const int e = table_entry(k, scale, d), x = d < 0 ? -d : d;
    const int whole = f.whole < 0 ? 0 : x << f.whole;
    if ((e < 0 ? -e : e) != whole + static_cast<int>((uint32_t(x) << f.shift) * f.factor >> 16))
      return false;
  }
  return true;
}
inline constexpr ShiftedFactor kBlueY{-1, 4, 59769}, kGreenY{6, 5, 22807}, kRedY{-1, 6, 39191};
inline constexpr ShiftedFactor kGreenCb{-1, 5, 43464}, kRedCb{3, 3, 23069};
inline constexpr ShiftedFactor kBlueCr{-1, 4, 21312};
inline constexpr TablePart kGreenCr{26, 51795};
static_assert(exact(kBlueY, 0.114, 128) && exact(kGreenY, 0.587, 128) && exact(kRedY, 0.299, 128));
static_assert(exact(kGreenCb, -0.3316, 64) && exact(kRedCb, -0.169, 64));
constexpr bool exact(TablePart t, double k, int scale) {
  for (int d = -128; d < 128; ++d) {
    const int e = table_entry(k, scale, d), x = d < 0 ? -d : d;
    if ((e < 0 ? -e : e) != t.whole * x + static_cast<int>(uint32_t(x) * t.fraction >> 16))
      return false;
  }
  return true;
}
static_assert(exact(kBlueCr, -0.0813, 64) && exact(kGreenCr, -0.4186, 64));
// Blue's Cb and red's Cr coefficient is 0.5: the entry is 32 d.

template <ShiftedFactor F, class V>
SQZ_ALWAYS_INLINE V shifted_part(V x) {
  const V part = mulhi_u(sll<F.shift>(x), splat<V>(static_cast<int16_t>(F.factor)));
  if constexpr (F.whole < 0) {
    return part;
  } else {
    return add(part, sll<F.whole>(x));
  }
}

// table_part with the whole factor in a register the compiler cannot see through, so that it
// stays one multiply rather than a chain of shifts and adds.
template <class V>
SQZ_ALWAYS_INLINE V multiplied_part(V x, TablePart t) {
  V whole = splat<V>(t.whole);
  asm("" : "+x"(whole));
  return add(mullo(x, whole), mulhi_u(x, splat<V>(static_cast<int16_t>(t.fraction))));
}

template <class V>
struct Ycc {
  V y, cb, cr;
};

// The three sums of one pixel; with Halve each chroma entry is halved (arithmetic shift) first.
// The entries of the negative coefficients are subtracted with the sign of the component, or,
// halved, added with the sign of its negation (the shift rounds down).
template <class V, bool Halve>
SQZ_ALWAYS_INLINE Ycc<V> convert_pixels(const Pixels<V>& p) {
  const V ab = abs16(p.b), ag = abs16(p.g), ar = abs16(p.r);
  Ycc<V> out;
  out.y = add(add(with_sign_of(shifted_part<kBlueY>(ab), p.b),
                  with_sign_of(shifted_part<kGreenY>(ag), p.g)),
              with_sign_of(shifted_part<kRedY>(ar), p.r));
  const V green_cb = shifted_part<kGreenCb>(ag), red_cb = shifted_part<kRedCb>(ar);
  const V blue_cr = shifted_part<kBlueCr>(ab), green_cr = multiplied_part(ag, kGreenCr);
  if constexpr (Halve) {
    const V nb = sub(zero<V>(), p.b), ng = sub(zero<V>(), p.g), nr = sub(zero<V>(), p.r);
    out.cb =
        add(add(sll<4>(p.b), sra<1>(with_sign_of(green_cb, ng))), sra<1>(with_sign_of(red_cb, nr)));
    out.cr = add(add(sra<1>(with_sign_of(blue_cr, nb)), sra<1>(with_sign_of(green_cr, ng))),
                 sll<4>(p.r));
  } else {
    out.cb = sub(sub(sll<5>(p.b), with_sign_of(green_cb, p.g)), with_sign_of(red_cb, p.r));
    out.cr = sub(sub(sll<5>(p.r), with_sign_of(blue_cr, p.b)), with_sign_of(green_cr, p.g));
  }
  return out;
}

// Pointers to the pixels at byte offset `at` of rows first, first + step, ... (one per half).
template <class V>
struct RowPointers {
  const uint8_t* p[kHalves<V>];
  RowPointers(const uint8_t* const* rows, int first, int step, size_t at) {
    for (int i = 0; i < kHalves<V>; ++i) p[i] = rows[first + i * step] + at;
  }
};

template <class V, int Bpp, bool Halve>
SQZ_ALWAYS_INLINE Ycc<V> convert_at(const uint8_t* const* rows, int first, int step, size_t at) {
  RowPointers<V> rp(rows, first, step, at);
  return convert_pixels<V, Halve>(load_pixels<V, Bpp>(rp.p));
}

// Sums of neighbouring word pairs (the 32-bit sums never exceed 16 bits here) of a and then b.
template <class V>
V pair_sums(V a, V b) {
  const V one = splat<V>(1);
  return packs32(madd(a, one), madd(b, one));
}

// Block rows of consecutive rows are consecutive: half i of v goes to row first + i.
template <class V>
void store_rows(int16_t* block_row, V v) {
  store_contiguous(block_row, v);
}

template <class V, int Bpp>
void convert_444(const uint8_t* const* rows, size_t at, int16_t* out) {
  for (int k = 0; k < 8; k += kHalves<V>) {
    const Ycc<V> c = convert_at<V, Bpp, false>(rows, k, 1, at);
    store_rows(out + 8 * k, c.y);
    store_rows(out + 64 + 8 * k, add(c.cb, c.cb));
    store_rows(out + 128 + 8 * k, add(c.cr, c.cr));
  }
}

template <class V, int Bpp>
void convert_2x1(const uint8_t* const* rows, size_t at, int16_t* out) {
  for (int k = 0; k < 8; k += kHalves<V>) {
    const Ycc<V> l = convert_at<V, Bpp, false>(rows, k, 1, at);
    const Ycc<V> r = convert_at<V, Bpp, false>(rows, k, 1, at + 8 * Bpp);
    store_rows(out + 8 * k, l.y);
    store_rows(out + 64 + 8 * k, r.y);
    store_rows(out + 128 + 8 * k, pair_sums(l.cb, r.cb));
    store_rows(out + 192 + 8 * k, pair_sums(l.cr, r.cr));
  }
}

// 16 x 16 pixels: the halves take rows k, k + 2, ... and their lower neighbours, so that the
// chroma rows they give are consecutive.
template <class V, int Bpp>
void convert_2x2(const uint8_t* const* rows, size_t at, int16_t* out) {
  for (int k = 0; k < 16; k += 2 * kHalves<V>) {
    Ycc<V> sum[2];
    for (int x = 0; x < 2; ++x) {
      const size_t px = at + 8 * x * Bpp;
      const Ycc<V> top = convert_at<V, Bpp, true>(rows, k, 2, px);
      const Ycc<V> bottom = convert_at<V, Bpp, true>(rows, k + 1, 2, px);
      int16_t* block = out + 64 * (2 * (k / 8) + x) + 8 * (k % 8);
      uint8_t* top_rows[kHalves<V>];
      uint8_t* bottom_rows[kHalves<V>];
      for (int i = 0; i < kHalves<V>; ++i) {
        top_rows[i] = reinterpret_cast<uint8_t*>(block + 16 * i);
        bottom_rows[i] = reinterpret_cast<uint8_t*>(block + 16 * i + 8);
      }
      store_halves<V>(top_rows, 0, top.y);
      store_halves<V>(bottom_rows, 0, bottom.y);
      sum[x].cb = add(top.cb, bottom.cb);
      sum[x].cr = add(top.cr, bottom.cr);
    }
    store_rows(out + 256 + 4 * k, pair_sums(sum[0].cb, sum[1].cb));
    store_rows(out + 320 + 4 * k, pair_sums(sum[0].cr, sum[1].cr));
  }
}

// 32 x 8 pixels, four luminance blocks side by side, chroma summed over four halved entries.
template <class V, int Bpp>
void convert_4x1(const uint8_t* const* rows, size_t at, int16_t* out) {
  for (int k = 0; k < 8; k += kHalves<V>) {
    Ycc<V> q[4];
    for (int x = 0; x < 4; ++x) {
      q[x] = convert_at<V, Bpp, true>(rows, k, 1, at + 8 * x * Bpp);
      store_rows(out + 64 * x + 8 * k, q[x].y);
    }
    store_rows(out + 256 + 8 * k,
               pair_sums(pair_sums(q[0].cb, q[1].cb), pair_sums(q[2].cb, q[3].cb)));
    store_rows(out + 320 + 8 * k,
               pair_sums(pair_sums(q[0].cr, q[1].cr), pair_sums(q[2].cr, q[3].cr)));
  }
}

// Grey pixels: Y = (v - 128) x 128 for every pixel of the MCU; with three components the chroma
// blocks are 0.
template <class V>
void convert_grey(const McuConverter& c, const uint8_t* const* rows, size_t at, int16_t* out) {
  const int across = c.mcu_width / 8;
  const V offset = splat<V>(16384);
  for (int k = 0; k < c.mcu_height; k += kHalves<V>) {
    for (int xb = 0; xb < across; ++xb) {
      RowPointers<V> rp(rows, k, 1, at + 8 * xb);
      const V v = unpacklo8(load8_halves<V>(rp.p, 0), zero<V>());
      store_rows(out + 64 * ((k / 8) * across + xb) + 8 * (k % 8), sub(sll<7>(v), offset));
    }
  }
  if (c.variant == ConvertVariant::grey_to_ycc)
    for (int i = 64 * c.luma_blocks; i < 64 * (c.luma_blocks + c.chroma_blocks); i += 8)
      store_contiguous(out + i, zero<V128>());
}

template <class V, int Bpp>
void convert_colour_mcus(const McuConverter& c, const uint8_t* const* rows, int mcus,
                         int16_t* blocks) {
  const size_t step = static_cast<size_t>(c.mcu_width) * Bpp;
  const int per_mcu = 64 * (c.luma_blocks + c.chroma_blocks);
  for (int m = 0; m < mcus; ++m) {
    int16_t* out = blocks + m * per_mcu;
    const size_t at = m * step;
    switch (c.variant) {
      case ConvertVariant::ycc444:
        convert_444<V, Bpp>(rows, at, out);
        break;
      case ConvertVariant::ycc2x1:
        convert_2x1<V, Bpp>(rows, at, out);
        break;
      case ConvertVariant::ycc2x2:
        convert_2x2<V, Bpp>(rows, at, out);
        break;
      default:
        convert_4x1<V, Bpp>(rows, at, out);
        break;
    }
  }
}

template <class V>
void convert_mcus(const McuConverter& c, const uint8_t* const* rows, int mcus, int16_t* blocks) {
  if (c.variant == ConvertVariant::grey || c.variant == ConvertVariant::grey_to_ycc) {
    const int per_mcu = 64 * (c.luma_blocks + c.chroma_blocks);
    for (int m = 0; m < mcus; ++m)
      convert_grey<V>(c, rows, static_cast<size_t>(m) * c.mcu_width, blocks + m * per_mcu);
    return;
  }
  switch (c.bytes_per_pixel) {
    case 2:
      return convert_colour_mcus<V, 2>(c, rows, mcus, blocks);
    case 3:
      return convert_colour_mcus<V, 3>(c, rows, mcus, blocks);
    default:
      return convert_colour_mcus<V, 4>(c, rows, mcus, blocks);
  }
}

// ---- Forward DCT and quantisation ----

// (x c + bias) >> 15 on the 32-bit product, bias = 2^b. With a rounding multiply (x 2^s c +
// 2^14) >> 15 and then >> s give it exactly for s = 14 - b, as long as x 2^s fits in 16 bits:
// the row pass multiplies values below 2048 (b = 10) and 4096 (b = 11) in magnitude, samples
// shifted right by 5 being below 1024; the column pass multiplies differences of row results,
// which stay below 16384 (b = 13), whatever the samples. Without a rounding multiply, pairs
// (x, 1) times (c, bias).
template <class V, int Bias>
V fdct_mul(V x, int16_t c) {
#if defined(__SSSE3__)
  constexpr int s = Bias == 0x4000 ? 0 : Bias == 0x2000 ? 1 : Bias == 0x800 ? 3 : 4;
  static_assert(Bias == 0x4000 >> s, "bias without a rounding-multiply form");
  return sra<s>(mulhrs(sll<s>(x), splat<V>(c)));
#else
  if constexpr (Bias == 0x4000) {
    return mulhrs(x, splat<V>(c));
  } else {
    return mul_bias(x, c, Bias);
  }
#endif
}

// The butterfly of one pass over the eight inputs x[0..7] of each lane.
template <class V, int B1, int B2>
SQZ_ALWAYS_INLINE void fdct_pass(const V* x, V* out) {
  const V s07 = add(x[0], x[7]), d07 = sub(x[0], x[7]);
  const V s16 = add(x[1], x[6]), d16 = sub(x[1], x[6]);
  const V s25 = add(x[2], x[5]), d25 = sub(x[2], x[5]);
  const V s34 = add(x[3], x[4]), d34 = sub(x[3], x[4]);
  const V e0 = add(s07, s34), e1 = sub(s07, s34), e2 = add(s16, s25), e3 = sub(s16, s25);
  const V p = sra<1>(sub(d16, d25)), q = sra<1>(sub(d07, d34));
  const V m25 = fdct_mul<V, B1>(d25, 23170), m34 = fdct_mul<V, B1>(d34, 23170);
  const V f0 = sub(q, m25), f1 = add(q, m25), f2 = sub(p, m34), f3 = add(p, m34);
  out[0] = add(e0, e2);
  out[4] = sub(e0, e2);
  V a = sra<1>(sub(e1, e3)), m = fdct_mul<V, B2>(e3, 23170);
  out[2] = add(a, m);
  out[6] = sub(a, m);
  a = sra<1>(sub(f0, f2)), m = fdct_mul<V, B2>(f2, 12540);
  out[3] = add(a, m);
  out[5] = sub(a, m);
  a = sra<1>(sub(f1, f3)), m = fdct_mul<V, B2>(f3, 30274);
  out[1] = add(a, m);
  out[7] = sub(a, m);
}

#if defined(__SSSE3__)
inline constexpr BlockPermutation kToZigzag = make_permutation(kZigzag);
#endif

// Row u of the tables' multipliers, one table per half; with Shared every half has tables[0],
// which is broadcast.
template <class V, bool Shared>
SQZ_ALWAYS_INLINE V multiplier_row(const EncoderTable* const* tables, int u) {
  constexpr bool broadcast = Shared && 1 < kHalves<V>;
  if constexpr (broadcast) {
    return broadcast16<V>(tables[0]->multiplier + 8 * u);
  } else {
    const uint8_t* m[kHalves<V>];
    for (int i = 0; i < kHalves<V>; ++i)
      m[i] = reinterpret_cast<const uint8_t*>(tables[Shared ? 0 : i]->multiplier + 8 * u);
    return load_halves<V>(m, 0);
  }
}

// One block per half: blocks[i] is transformed and quantised with tables[i] (tables[0] for
// every half with Shared) in place; nonzero[i], when not null, gets its mask.
template <class V, bool Shared>
void fdct_blocks(int16_t* const* blocks, const EncoderTable* const* tables,
                 uint64_t* const* nonzero) {
  V x[8], y[8];
  load_block_rows(blocks, x);
  for (V& v : x) v = sra<5>(v);
  transpose8(x);  // x[c] lane r: sample (r, c)
  fdct_pass<V, 0x400, 0x800>(x, y);
  transpose8(y);                       // y[u] lane v: row u's result v
  fdct_pass<V, 0x2000, 0x4000>(y, x);  // x[u] lane v: coefficient (u, v)
  // The dead zone needs no test of its own: below the threshold the rounded product is 0.
  for (int u = 0; u < 8; ++u) x[u] = mulhrs(x[u], multiplier_row<V, Shared>(tables, u));
#if defined(__SSSE3__)
  permute_block<kToZigzag>(x, y);
#else
  permute_block(kZigzag, x, y);
#endif
  store_block_rows(blocks, y);
  if (!nonzero[0]) return;
  uint64_t masks[kHalves<V>] = {};
  for (int j = 0; j < 4; ++j) {
    // Packing with saturation keeps every coefficient's being 0 or not.
    uint32_t zeros[kHalves<V>];
    movemask_halves(cmpeq8(packs16(y[2 * j], y[2 * j + 1]), zero<V>()), zeros);
    for (int i = 0; i < kHalves<V>; ++i) masks[i] |= uint64_t{~zeros[i] & 0xFFFFu} << (16 * j);
  }
  for (int i = 0; i < kHalves<V>; ++i) *nonzero[i] = masks[i];
}

// The batch. With halves to fill, a vector takes the same block of as many MCUs side by side
// (one table for all); the MCUs left over go block after block, as many per call as a vector
// holds, the rest one by one.
template <class V>
void fdct_mcus(int16_t* blocks, int mcus, const McuQuantTables& tables, uint64_t* nonzero) {
  constexpr int H = kHalves<V>;
  const int per_mcu = tables.blocks;
  int m = 0;
  if constexpr (H > 1) {
    for (; m + H <= mcus; m += H)
      for (int k = 0; k < per_mcu; ++k) {
        int16_t* group[H];
        uint64_t* masks[H];
        for (int i = 0; i < H; ++i) {
          const int b = (m + i) * per_mcu + k;
          group[i] = blocks + 64 * b;
          masks[i] = nonzero ? nonzero + b : nullptr;
        }
        fdct_blocks<V, true>(group, &tables.table[k], masks);
      }
  }
  const int count = mcus * per_mcu;
  int b = m * per_mcu;
  for (; b + H <= count; b += H) {
    int16_t* group[H];
    const EncoderTable* t[H];
    uint64_t* masks[H];
    for (int i = 0; i < H; ++i) {
      group[i] = blocks + 64 * (b + i), t[i] = tables.table[(b + i) % per_mcu];
      masks[i] = nonzero ? nonzero + b + i : nullptr;
    }
    fdct_blocks<V, false>(group, t, masks);
  }
  for (; b < count; ++b) {
    int16_t* group[1] = {blocks + 64 * b};
    const EncoderTable* t[1] = {tables.table[b % per_mcu]};
    uint64_t* masks[1] = {nonzero ? nonzero + b : nullptr};
    fdct_blocks<V128, false>(group, t, masks);
  }
}

// The kernel table of the instruction set this file is compiled for.
template <class V>
EncodeKernels make_encode_kernels(SimdLevel level) {
  return EncodeKernels{level, convert_mcus<V>, fdct_mcus<V>};
}

}  // namespace
