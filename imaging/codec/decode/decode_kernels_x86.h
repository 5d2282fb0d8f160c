// The decoder kernels as templates over the vector width, included by one file per x86-64
// instruction set (see simd_x86.h for why everything here has internal linkage). Each half of a
// vector carries one block, or eight pixels of one row.
#pragma once

#include "imaging/codec/common/simd_x86.h"
#include "imaging/codec/decode/decode_kernels.h"

namespace {

// ---- Dequantisation and inverse DCT ----

// The one-dimensional transform over the eight inputs x[0..7] of each lane; mulhrs is the
// (a k + 16384) >> 15 of the transform, the doubled differences formed in 16 bits.
template <class V>
SQZ_ALWAYS_INLINE void idct_pass(const V* x, V* y) {
  auto mul2 = [](V d, int16_t k) { return mulhrs(add(d, d), splat<V>(k)); };
  const V a0 = add(x[0], x[4]), a4 = sub(x[0], x[4]);
  const V a1 = add(x[1], x[7]), a7 = mul2(sub(x[1], x[7]), 30274);
  const V a2 = add(x[2], x[6]), a6 = mul2(sub(x[2], x[6]), 23170);
  const V a3 = add(x[3], x[5]), a5 = mul2(sub(x[3], x[5]), 12540);
  const V e0 = add(a0, a2), e2 = sub(a0, a2), t = sub(a6, a2);
  const V e1 = add(a4, t), e3 = sub(a4, t);
  const V p = sub(a7, a1), q = sub(a5, a3), o1 = add(p, q);
  const V o2 = mul2(sub(p, q), 23170), s = add(a1, a3), o3 = mul2(sub(a1, a3), 23170);
  y[0] = add(e0, s);
  y[7] = sub(e0, s);
  const V u = sub(o2, s);
  y[3] = add(e2, u);
  y[4] = sub(e2, u);
  y[1] = add(e1, o1);
  y[6] = sub(e1, o1);
  const V w = sub(o3, o1);
  y[2] = add(e3, w);
  y[5] = sub(e3, w);
}

enum class Coefficients { dequantised, natural, zigzag };

#if defined(__SSSE3__)
inline constexpr BlockPermutation kFromZigzag = make_permutation(kNaturalFromZigzag.v);
#endif

// One block per half: coefficients in (from in), samples column by column out (to out, which may
// be in).
template <class V, Coefficients In>
void idct_blocks(const int16_t* const* in, int16_t* const* out, const DequantTable* const* tables) {
  V x[8], y[8];
  load_block_rows(in, x);
  if constexpr (In == Coefficients::zigzag) {
#if defined(__SSSE3__)
    permute_block<kFromZigzag>(x, y);
#else
    permute_block(kNaturalFromZigzag.v, x, y);
#endif
    for (int r = 0; r < 8; ++r) x[r] = y[r];
  }
  if constexpr (In != Coefficients::dequantised) {
    // (M (v << S) + 16384) >> 15 with v << S in 16 bits: the low half of v times 1 << S.
    for (int r = 0; r < 8; ++r) {
      const uint8_t* m[kHalves<V>];
      const uint8_t* s[kHalves<V>];
      for (int i = 0; i < kHalves<V>; ++i) {
        m[i] = reinterpret_cast<const uint8_t*>(tables[i]->multiplier + 8 * r);
        s[i] = reinterpret_cast<const uint8_t*>(tables[i]->scale + 8 * r);
      }
      x[r] = mulhrs(mullo(x[r], load_halves<V>(s, 0)), load_halves<V>(m, 0));
    }
  }
  idct_pass(x, y);  // y[n] lane c: row n of column c
  transpose8(y);    // y[c] lane n
  idct_pass(y, x);  // x[m] lane r: sample (r, m)
  // Saturating doublings: above 4095 gives 32767, below -4096 gives -32768, the rest times 8.
  for (V& v : x) {
    v = adds(v, v);
    v = adds(v, v);
    v = adds(v, v);
  }
  store_block_rows(out, x);
}

template <class V, Coefficients In>
void idct_batch(const int16_t* in, int16_t* out, int count, const DequantTable* const* per_mcu,
                int period) {
  int b = 0;
  for (; b + kHalves<V> <= count; b += kHalves<V>) {
    const int16_t* from[kHalves<V>];
    int16_t* to[kHalves<V>];
    const DequantTable* t[kHalves<V>];
    for (int i = 0; i < kHalves<V>; ++i) {
      from[i] = in + 64 * (b + i), to[i] = out + 64 * (b + i);
      t[i] = per_mcu ? per_mcu[(b + i) % period] : nullptr;
    }
    idct_blocks<V, In>(from, to, t);
  }
  for (; b < count; ++b) {
    const int16_t* from[1] = {in + 64 * b};
    int16_t* to[1] = {out + 64 * b};
    const DequantTable* t[1] = {per_mcu ? per_mcu[b % period] : nullptr};
    idct_blocks<V128, In>(from, to, t);
  }
}

// ---- Colour output ----

// The two chrominance tables as arithmetic on the signed top ten bits s of a sample: each entry
// is 64 + trunc(k s) (k s alone for the Cr green part) with k = 56.64, -10.9984, -22.8576,
// 44.864; the magnitude parts are exact for |s| <= 512 apart from the entries where 64 + k s lies
// between 0 and 64 (s = -1 for blue and red, 1..5 for green), which are one less.
inline constexpr TablePart kCbBlue{56, 41944}, kCbGreen{10, 65408}, kCrGreen{22, 56204},
    kCrRed{44, 56622};

template <class V>
struct ChromaParts {
  V blue, green, red;
};

template <class V>
SQZ_ALWAYS_INLINE ChromaParts<V> chroma_parts(V cb, V cr) {
  const V s = sra<6>(cb), t = sra<6>(cr);
  const V as = abs16(s), at = abs16(t);
  const V base = splat<V>(64), minus_one = splat<V>(-1);
  ChromaParts<V> out;
  out.blue = add(add(base, with_sign_of(table_part(as, kCbBlue), s)), cmpeq(s, minus_one));
  const V small = and_(cmpgt(s, zero<V>()), cmpgt(splat<V>(6), s));  // -1 where 1 <= s <= 5
  const V green_cb = add(sub(base, with_sign_of(table_part(as, kCbGreen), s)), small);
  out.green = sub(green_cb, with_sign_of(table_part(at, kCrGreen), t));
  out.red = add(add(base, with_sign_of(table_part(at, kCrRed), t)), cmpeq(t, minus_one));
  return out;
}

// The output bytes of a channel sum w = (y >> 1) + part: clamp((Y + part) >> 7) with
// Y = (y >> 1) + 16384 as unsigned 16 bits is sat8(w >> 7) + 128 (w is Y + part - 16384).
template <class V>
V pack_channels(V lo, V hi) {
  return xor_(packs16(lo, hi), splat<V>(static_cast<int16_t>(0x8080)));
}

#if defined(__SSSE3__)
// Masks that interleave [B0..B7 G0..G7] and [R0..R7 ..] into 24 bytes of blue, green, red.
struct InterleaveMasks {
  uint8_t bg[2][16], r[2][16];
};
constexpr InterleaveMasks make_interleave() {
  InterleaveMasks m{};
  for (int o = 0; o < 32; ++o) {
    const int part = o / 16, at = o % 16, pixel = o / 3, component = o % 3;
    const bool real = o < 24;
    m.bg[part][at] = real && component < 2 ? static_cast<uint8_t>(8 * component + pixel) : 0x80;
    m.r[part][at] = real && component == 2 ? static_cast<uint8_t>(pixel) : 0x80;
  }
  return m;
}
inline constexpr InterleaveMasks kInterleave = make_interleave();
#else
// Four pixels as 32-bit lanes (fourth byte 0) packed into the low 12 bytes.
inline V128 compact_pixels(V128 d) {
  const V128 low_dword = _mm_set_epi32(0, -1, 0, -1);
  V128 q = _mm_or_si128(_mm_and_si128(d, low_dword), srl64<8>(_mm_andnot_si128(low_dword, d)));
  const V128 first6 = _mm_set_epi32(0, 0, 0xFFFF, -1);
  const V128 second6 = _mm_set_epi32(0xFFFF, -1, 0, 0);
  return _mm_or_si128(_mm_and_si128(q, first6), bytes_right<2>(_mm_and_si128(q, second6)));
}
#endif

// [B G R 0] of the pixels 0..3 and 4..7 of each half, from the shifted channel sums.
template <class V>
SQZ_ALWAYS_INLINE void pixel_dwords(V bw, V gw, V rw, V& first, V& second) {
  const V br = pack_channels(bw, rw), gg = pack_channels(gw, gw);
  const V bg = unpacklo8(br, gg), r0 = unpackhi8(br, zero<V>());
  first = unpacklo16(bg, r0);
  second = unpackhi16(bg, r0);
}

template <class V>
SQZ_ALWAYS_INLINE void put_bgr(V bw, V gw, V rw, uint8_t* const* out) {
#if defined(__SSSE3__)
  const V bg = pack_channels(bw, gw), r = pack_channels(rw, rw);
  const InterleaveMasks& m = kInterleave;
  store_halves<V>(out, 0, or_(shuffle8(bg, bytes16<V>(m.bg[0])), shuffle8(r, bytes16<V>(m.r[0]))));
  store8_halves<V>(out, 16,
                   or_(shuffle8(bg, bytes16<V>(m.bg[1])), shuffle8(r, bytes16<V>(m.r[1]))));
#else
  V first, second;
  pixel_dwords(bw, gw, rw, first, second);
  const V128 c0 = compact_pixels(first), c1 = compact_pixels(second);
  store_halves<V128>(out, 0, _mm_or_si128(c0, bytes_left<12>(c1)));
  store8_halves<V128>(out, 16, bytes_right<4>(c1));
#endif
}

// Eight pixels per half from the three channel sums (before the shift by 7), to out[half].
template <class V, int Bytes>
SQZ_ALWAYS_INLINE void put_pixels(V bw, V gw, V rw, uint8_t* const* out) {
  if constexpr (Bytes == 1) {
    store8_halves<V>(out, 0, pack_channels(sra<7>(gw), sra<7>(gw)));
  } else if constexpr (Bytes == 2) {
    // The top five bits of each clamped channel: clamp((w >> 10) + 16, 0, 31).
    auto five = [](V w) {
      return min(max(add(sra<10>(w), splat<V>(16)), zero<V>()), splat<V>(31));
    };
    store_halves<V>(out, 0, or_(or_(five(bw), sll<5>(five(gw))), sll<10>(five(rw))));
  } else if constexpr (Bytes == 3) {
    put_bgr(sra<7>(bw), sra<7>(gw), sra<7>(rw), out);
  } else {
    // The fourth byte stays as it was.
    V first, second;
    pixel_dwords(sra<7>(bw), sra<7>(gw), sra<7>(rw), first, second);
    const V keep = splat32<V>(static_cast<int32_t>(0xFF000000u));
    store_halves<V>(out, 0, or_(and_(load_halves<V>(out, 0), keep), first));
    store_halves<V>(out, 16, or_(and_(load_halves<V>(out, 16), keep), second));
  }
}

// The rows of a block stored column by column (sample (r, c) at 8 c + r): rows[j] holds rows
// j x H .. j x H + H - 1 of the block, one per half (H = halves per vector). Each column is loaded
// alone, as the inverse transform stored it.
template <class V>
void block_rows(const int16_t* block, V* rows);
template <>
SQZ_ALWAYS_INLINE void block_rows<V128>(const int16_t* block, V128* rows) {
  for (int c = 0; c < 8; ++c) rows[c] = load_contiguous(block + 8 * c, V128{});
  transpose8(rows);
}
#if defined(__AVX2__)
template <>
SQZ_ALWAYS_INLINE void block_rows<V256>(const int16_t* block, V256* rows) {
  V256 a[4];  // columns c and c + 4
  for (int c = 0; c < 4; ++c)
    a[c] =
        join(load_contiguous(block + 8 * c, V128{}), load_contiguous(block + 8 * c + 32, V128{}));
  const V256 b0 = unpacklo16(a[0], a[1]), b1 = unpackhi16(a[0], a[1]);
  const V256 b2 = unpacklo16(a[2], a[3]), b3 = unpackhi16(a[2], a[3]);
  // Rows 2j and 2j + 1, each as its columns 0..3 in the low half and 4..7 in the high half.
  const V256 t[4] = {unpacklo32(b0, b2), unpackhi32(b0, b2), unpacklo32(b1, b3),
                     unpackhi32(b1, b3)};
  for (int j = 0; j < 4; ++j) rows[j] = _mm256_permute4x64_epi64(t[j], 0xD8);
}
#endif

// Half i: the chroma row that luminance row y0 + i uses (chroma rows by vector as block_rows
// gives them).
template <class V, int Vs>
V chroma_row(const V* parts, int y0) {
  if constexpr (Vs == 1 || kHalves<V> == 1) {
    return parts[y0 / Vs / kHalves<V>];
  } else {
#if defined(__AVX2__)
    const int c = y0 / 2;  // both rows of the vector use it
    return c % 2 ? _mm256_permute2x128_si256(parts[c / 2], parts[c / 2], 0x11)
                 : _mm256_permute2x128_si256(parts[c / 2], parts[c / 2], 0x00);
#endif
  }
}

// The chroma values of pixels 8 bx .. 8 bx + 7 when each value serves Hs pixels across.
template <class V, int Hs>
V spread(V v, int bx) {
  if constexpr (Hs == 1) {
    return v;
  } else if constexpr (Hs == 2) {
    return bx == 0 ? unpacklo16(v, v) : unpackhi16(v, v);
  } else {
    const V half = bx < 2 ? unpacklo16(v, v) : unpackhi16(v, v);
    return bx % 2 == 0 ? unpacklo32(half, half) : unpackhi32(half, half);
  }
}

// One MCU, rows 0..row_count-1 (with more than one half per vector: all of them), chroma
// samples serving Hs x Vs pixels; Colour false: grey.
template <class V, int Bytes, int Hs, int Vs, bool Colour>
void convert_one_mcu(const ColourOutput& c, const int16_t* blocks, uint8_t* const* rows, size_t at,
                     int row_count) {
  constexpr int H = kHalves<V>, G = 8 / H;
  V blue[G], green[G], red[G];
  if constexpr (Colour) {
    V cb[G], cr[G];
    block_rows(blocks + 64 * c.luma_blocks, cb);
    block_rows(blocks + 64 * (c.luma_blocks + 1), cr);
    for (int j = 0; j < G; ++j) {
      const ChromaParts<V> p = chroma_parts(cb[j], cr[j]);
      blue[j] = p.blue, green[j] = p.green, red[j] = p.red;
    }
  }
  const int across = c.mcu_width / 8, down = c.mcu_height / 8;
  for (int by = 0; by < down; ++by)
    for (int bx = 0; bx < across; ++bx) {
      V luma[G];
      block_rows(blocks + 64 * (by * across + bx), luma);
      for (int j = 0; j < G; ++j) {
        const int y0 = 8 * by + H * j;
        if (y0 >= row_count) break;
        uint8_t* out[H];
        for (int i = 0; i < H; ++i) out[i] = rows[y0 + i] + at + size_t{8} * bx * Bytes;
        const V y = sra<1>(luma[j]);
        if constexpr (Colour) {
          // Saturating sums: a channel past the 16-bit range is past the byte's range too.
          put_pixels<V, Bytes>(adds(y, spread<V, Hs>(chroma_row<V, Vs>(blue, y0), bx)),
                               adds(y, spread<V, Hs>(chroma_row<V, Vs>(green, y0), bx)),
                               adds(y, spread<V, Hs>(chroma_row<V, Vs>(red, y0), bx)), out);
        } else {
          put_pixels<V, Bytes>(y, y, y, out);
        }
      }
    }
}

template <class V, int Bytes>
void convert_whole_mcu(const ColourOutput& c, const int16_t* blocks, uint8_t* const* rows,
                       size_t at, int row_count) {
  switch (c.variant) {
    case OutputVariant::grey:
      return convert_one_mcu<V, Bytes, 1, 1, false>(c, blocks, rows, at, row_count);
    case OutputVariant::one_by_one:
      return convert_one_mcu<V, Bytes, 1, 1, true>(c, blocks, rows, at, row_count);
    case OutputVariant::two_by_one:
      return convert_one_mcu<V, Bytes, 2, 1, true>(c, blocks, rows, at, row_count);
    case OutputVariant::two_by_two:
      return convert_one_mcu<V, Bytes, 2, 2, true>(c, blocks, rows, at, row_count);
    case OutputVariant::four_by_one:
      return convert_one_mcu<V, Bytes, 4, 1, true>(c, blocks, rows, at, row_count);
  }
}

// MCUs that the columns cover whole go through the vector code; a part-covered one through the
// scalar code.
template <class V, int Bytes>
void convert_batch(const ColourOutput& c, const int16_t* blocks, int mcus, uint8_t* const* rows,
                   int columns, int row_count) {
  const int per_mcu = 64 * (c.variant == OutputVariant::grey ? 1 : c.luma_blocks + 2);
  for (int m = 0; m < mcus && m * c.mcu_width < columns; ++m) {
    const size_t at = static_cast<size_t>(m) * c.mcu_width * Bytes;
    const int left = columns - m * c.mcu_width;
    if (left >= c.mcu_width) {
      // Vectors of more than one row need every row of the MCU.
      if (row_count == c.mcu_height)
        convert_whole_mcu<V, Bytes>(c, blocks + m * per_mcu, rows, at, row_count);
      else
        convert_whole_mcu<V128, Bytes>(c, blocks + m * per_mcu, rows, at, row_count);
      continue;
    }
    uint8_t* here[16];
    for (int k = 0; k < row_count; ++k) here[k] = rows[k] + at;
    convert_mcu_out(c, blocks + m * per_mcu, here, left, row_count);
  }
}

template <class V>
void convert_mcus(const ColourOutput& c, const int16_t* blocks, int mcus, uint8_t* const* rows,
                  int columns, int row_count) {
  switch (c.pixel_bytes) {
    case 1:
      return convert_batch<V, 1>(c, blocks, mcus, rows, columns, row_count);
    case 2:
      return convert_batch<V, 2>(c, blocks, mcus, rows, columns, row_count);
    case 3:
      return convert_batch<V, 3>(c, blocks, mcus, rows, columns, row_count);
    default:
      return convert_batch<V, 4>(c, blocks, mcus, rows, columns, row_count);
  }
}

template <class V>
void dequantise_transform(int16_t* blocks, int mcus, const McuDequantTables& t) {
  idct_batch<V, Coefficients::zigzag>(blocks, blocks, mcus * t.blocks, t.table, t.blocks);
}
template <class V>
void dequantise_transform_natural(const int16_t* coefficients, int16_t* samples, int mcus,
                                  const McuDequantTables& t) {
  idct_batch<V, Coefficients::natural>(coefficients, samples, mcus * t.blocks, t.table, t.blocks);
}
template <class V>
void transform(int16_t* blocks, int count) {
  idct_batch<V, Coefficients::dequantised>(blocks, blocks, count, nullptr, 1);
}

// The kernel table of the instruction set this file is compiled for.
template <class V>
DecodeKernels make_decode_kernels(SimdLevel level) {
  return DecodeKernels{level, dequantise_transform<V>, dequantise_transform_natural<V>,
                       transform<V>, convert_mcus<V>};
}

}  // namespace
