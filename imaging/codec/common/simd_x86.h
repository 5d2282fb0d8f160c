// Vector helpers for the kernel files of one x86-64 instruction set each (SSE2, SSSE3, AVX2):
// 16-bit lanes in 128-bit vectors (V128) and, with AVX2, in 256-bit vectors (V256) that hold two
// independent 128-bit halves. Every operation works on each 128-bit half alone, so one kernel
// template serves both widths: half i of a V256 carries what a V128 would carry for the i-th
// block, row or pixel group.
//
// Only the *_sse2.cpp, *_ssse3.cpp and *_avx2.cpp files include this header, each compiled for
// its own instruction set. Everything here and in the kernel templates built on it lives in an
// unnamed namespace, so that each of those files gets its own copy: no function compiled for
// AVX2 can be picked by the linker for a caller on a processor without it. For the same reason
// those files call no inline function or template of the rest of the library.
// State: none.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "imaging/codec/common/standard_tables.h"

// __m128i and __m256i carry a may_alias attribute, which GCC drops (and says so) when they are
// template arguments; the kernels keep such vectors only as values, where aliasing plays no part.
#pragma GCC diagnostic ignored "-Wignored-attributes"

// The kernels' building blocks are inlined whatever the compiler's estimate, so that their
// vector arrays stay in registers.
#define SQZ_ALWAYS_INLINE inline __attribute__((always_inline))

namespace {

using V128 = __m128i;

// Halves (of 128 bits) per vector.
template <class V>
inline constexpr int kHalves = 1;

template <class V>
V splat(int16_t v);
template <class V>
V splat32(int32_t v);
template <class V>
V zero();

template <>
inline V128 splat<V128>(int16_t v) {
  return _mm_set1_epi16(v);
}
template <>
inline V128 splat32<V128>(int32_t v) {
  return _mm_set1_epi32(v);
}
template <>
inline V128 zero<V128>() {
  return _mm_setzero_si128();
}

inline V128 add(V128 a, V128 b) {
  return _mm_add_epi16(a, b);
}
inline V128 sub(V128 a, V128 b) {
  return _mm_sub_epi16(a, b);
}
inline V128 adds(V128 a, V128 b) {
  return _mm_adds_epi16(a, b);
}
inline V128 subs_u(V128 a, V128 b) {
  return _mm_subs_epu16(a, b);
}
inline V128 add32(V128 a, V128 b) {
  return _mm_add_epi32(a, b);
}
inline V128 mullo(V128 a, V128 b) {
  return _mm_mullo_epi16(a, b);
}
inline V128 mulhi_u(V128 a, V128 b) {
  return _mm_mulhi_epu16(a, b);
}
inline V128 madd(V128 a, V128 b) {
  return _mm_madd_epi16(a, b);
}
inline V128 and_(V128 a, V128 b) {
  return _mm_and_si128(a, b);
}
inline V128 or_(V128 a, V128 b) {
  return _mm_or_si128(a, b);
}
inline V128 xor_(V128 a, V128 b) {
  return _mm_xor_si128(a, b);
}
inline V128 cmpeq(V128 a, V128 b) {
  return _mm_cmpeq_epi16(a, b);
}
inline V128 cmpeq8(V128 a, V128 b) {
  return _mm_cmpeq_epi8(a, b);
}
inline V128 cmpgt(V128 a, V128 b) {
  return _mm_cmpgt_epi16(a, b);
}
inline V128 min(V128 a, V128 b) {
  return _mm_min_epi16(a, b);
}
inline V128 max(V128 a, V128 b) {
  return _mm_max_epi16(a, b);
}
template <int N>
V128 sra(V128 a) {
  return _mm_srai_epi16(a, N);
}
template <int N>
V128 srl(V128 a) {
  return _mm_srli_epi16(a, N);
}
template <int N>
V128 sll(V128 a) {
  return _mm_slli_epi16(a, N);
}
template <int N>
V128 sra32(V128 a) {
  return _mm_srai_epi32(a, N);
}
template <int N>
V128 srl32(V128 a) {
  return _mm_srli_epi32(a, N);
}
template <int N>
V128 srl64(V128 a) {
  return _mm_srli_epi64(a, N);
}
template <int N>
V128 bytes_right(V128 a) {  // whole 128-bit half shifted right by N bytes
  return _mm_srli_si128(a, N);
}
template <int N>
V128 bytes_left(V128 a) {
  return _mm_slli_si128(a, N);
}
inline V128 packs32(V128 a, V128 b) {
  return _mm_packs_epi32(a, b);
}
inline V128 packs16(V128 a, V128 b) {
  return _mm_packs_epi16(a, b);
}
inline V128 unpacklo8(V128 a, V128 b) {
  return _mm_unpacklo_epi8(a, b);
}
inline V128 unpackhi8(V128 a, V128 b) {
  return _mm_unpackhi_epi8(a, b);
}
inline V128 unpacklo16(V128 a, V128 b) {
  return _mm_unpacklo_epi16(a, b);
}
inline V128 unpackhi16(V128 a, V128 b) {
  return _mm_unpackhi_epi16(a, b);
}
inline V128 unpacklo32(V128 a, V128 b) {
  return _mm_unpacklo_epi32(a, b);
}
inline V128 unpackhi32(V128 a, V128 b) {
  return _mm_unpackhi_epi32(a, b);
}
inline V128 unpacklo64(V128 a, V128 b) {
  return _mm_unpacklo_epi64(a, b);
}
inline V128 unpackhi64(V128 a, V128 b) {
  return _mm_unpackhi_epi64(a, b);
}

// Sixteen bytes at p + offset into each half: half i from p[i].
template <class V>
V load_halves(const uint8_t* const* p, int offset);
template <class V>
void store_halves(uint8_t* const* p, int offset, V v);
// Eight bytes into the low eight bytes of each half (the rest zero).
template <class V>
V load8_halves(const uint8_t* const* p, int offset);
template <class V>
void store8_halves(uint8_t* const* p, int offset, V v);

template <>
inline V128 load_halves<V128>(const uint8_t* const* p, int offset) {
  return _mm_loadu_si128(reinterpret_cast<const V128*>(p[0] + offset));
}
template <>
inline void store_halves<V128>(uint8_t* const* p, int offset, V128 v) {
  _mm_storeu_si128(reinterpret_cast<V128*>(p[0] + offset), v);
}
template <>
inline V128 load8_halves<V128>(const uint8_t* const* p, int offset) {
  return _mm_loadl_epi64(reinterpret_cast<const V128*>(p[0] + offset));
}
template <>
inline void store8_halves<V128>(uint8_t* const* p, int offset, V128 v) {
  _mm_storel_epi64(reinterpret_cast<V128*>(p[0] + offset), v);
}
// The whole vector from (to) consecutive memory.
inline V128 load_contiguous(const int16_t* p, V128) {
  return _mm_loadu_si128(reinterpret_cast<const V128*>(p));
}
inline void store_contiguous(int16_t* p, V128 v) {
  _mm_storeu_si128(reinterpret_cast<V128*>(p), v);
}
// The 16 mask bits of the bytes' top bits, per half.
inline void movemask_halves(V128 v, uint32_t* bits) {
  bits[0] = static_cast<uint32_t>(_mm_movemask_epi8(v));
}

// (a b + 0x4000) >> 15 on the 32-bit product, truncated to 16 bits (equal for every b above
// -32768; the kernels' b are never that).
#if defined(__SSSE3__)
inline V128 mulhrs(V128 a, V128 b) {
  return _mm_mulhrs_epi16(a, b);
}
inline V128 abs16(V128 a) {
  return _mm_abs_epi16(a);
}
// a where s > 0, -a where s < 0, 0 where s = 0.
inline V128 sign16(V128 a, V128 s) {
  return _mm_sign_epi16(a, s);
}
inline V128 shuffle8(V128 a, V128 m) {
  return _mm_shuffle_epi8(a, m);
}
#else
inline V128 mulhrs(V128 a, V128 b) {
  const V128 round = _mm_set1_epi16(0x4000);
  V128 lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, _mm_set1_epi16(1)), _mm_unpacklo_epi16(b, round));
  V128 hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, _mm_set1_epi16(1)), _mm_unpackhi_epi16(b, round));
  return _mm_packs_epi32(_mm_srai_epi32(lo, 15), _mm_srai_epi32(hi, 15));
}
// -32768 stays 0x8000, which is 32768 read as unsigned.
inline V128 abs16(V128 a) {
  return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a));
}
inline V128 sign16(V128 a, V128 s) {
  V128 negative = _mm_srai_epi16(s, 15);
  V128 r = _mm_sub_epi16(_mm_xor_si128(a, negative), negative);
  return _mm_andnot_si128(_mm_cmpeq_epi16(s, _mm_setzero_si128()), r);
}
#endif

#if defined(__AVX2__)
using V256 = __m256i;

template <>
inline constexpr int kHalves<V256> = 2;

template <>
inline V256 splat<V256>(int16_t v) {
  return _mm256_set1_epi16(v);
}
template <>
inline V256 splat32<V256>(int32_t v) {
  return _mm256_set1_epi32(v);
}
template <>
inline V256 zero<V256>() {
  return _mm256_setzero_si256();
}

inline V256 add(V256 a, V256 b) {
  return _mm256_add_epi16(a, b);
}
inline V256 sub(V256 a, V256 b) {
  return _mm256_sub_epi16(a, b);
}
inline V256 adds(V256 a, V256 b) {
  return _mm256_adds_epi16(a, b);
}
inline V256 subs_u(V256 a, V256 b) {
  return _mm256_subs_epu16(a, b);
}
inline V256 add32(V256 a, V256 b) {
  return _mm256_add_epi32(a, b);
}
inline V256 mullo(V256 a, V256 b) {
  return _mm256_mullo_epi16(a, b);
}
inline V256 mulhi_u(V256 a, V256 b) {
  return _mm256_mulhi_epu16(a, b);
}
inline V256 madd(V256 a, V256 b) {
  return _mm256_madd_epi16(a, b);
}
inline V256 and_(V256 a, V256 b) {
  return _mm256_and_si256(a, b);
}
inline V256 or_(V256 a, V256 b) {
  return _mm256_or_si256(a, b);
}
inline V256 xor_(V256 a, V256 b) {
  return _mm256_xor_si256(a, b);
}
inline V256 cmpeq(V256 a, V256 b) {
  return _mm256_cmpeq_epi16(a, b);
}
inline V256 cmpeq8(V256 a, V256 b) {
  return _mm256_cmpeq_epi8(a, b);
}
inline V256 cmpgt(V256 a, V256 b) {
  return _mm256_cmpgt_epi16(a, b);
}
inline V256 min(V256 a, V256 b) {
  return _mm256_min_epi16(a, b);
}
inline V256 max(V256 a, V256 b) {
  return _mm256_max_epi16(a, b);
}
template <int N>
V256 sra(V256 a) {
  return _mm256_srai_epi16(a, N);
}
template <int N>
V256 srl(V256 a) {
  return _mm256_srli_epi16(a, N);
}
template <int N>
V256 sll(V256 a) {
  return _mm256_slli_epi16(a, N);
}
template <int N>
V256 sra32(V256 a) {
  return _mm256_srai_epi32(a, N);
}
template <int N>
V256 srl32(V256 a) {
  return _mm256_srli_epi32(a, N);
}
template <int N>
V256 srl64(V256 a) {
  return _mm256_srli_epi64(a, N);
}
template <int N>
V256 bytes_right(V256 a) {
  return _mm256_srli_si256(a, N);
}
template <int N>
V256 bytes_left(V256 a) {
  return _mm256_slli_si256(a, N);
}
inline V256 packs32(V256 a, V256 b) {
  return _mm256_packs_epi32(a, b);
}
inline V256 packs16(V256 a, V256 b) {
  return _mm256_packs_epi16(a, b);
}
inline V256 unpacklo8(V256 a, V256 b) {
  return _mm256_unpacklo_epi8(a, b);
}
inline V256 unpackhi8(V256 a, V256 b) {
  return _mm256_unpackhi_epi8(a, b);
}
inline V256 unpacklo16(V256 a, V256 b) {
  return _mm256_unpacklo_epi16(a, b);
}
inline V256 unpackhi16(V256 a, V256 b) {
  return _mm256_unpackhi_epi16(a, b);
}
inline V256 unpacklo32(V256 a, V256 b) {
  return _mm256_unpacklo_epi32(a, b);
}
inline V256 unpackhi32(V256 a, V256 b) {
  return _mm256_unpackhi_epi32(a, b);
}
inline V256 unpacklo64(V256 a, V256 b) {
  return _mm256_unpacklo_epi64(a, b);
}
inline V256 unpackhi64(V256 a, V256 b) {
  return _mm256_unpackhi_epi64(a, b);
}
inline V256 mulhrs(V256 a, V256 b) {
  return _mm256_mulhrs_epi16(a, b);
}
inline V256 abs16(V256 a) {
  return _mm256_abs_epi16(a);
}
inline V256 sign16(V256 a, V256 s) {
  return _mm256_sign_epi16(a, s);
}
inline V256 shuffle8(V256 a, V256 m) {
  return _mm256_shuffle_epi8(a, m);
}

inline V256 join(V128 lo, V128 hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
inline V128 low_half(V256 v) {
  return _mm256_castsi256_si128(v);
}
inline V128 high_half(V256 v) {
  return _mm256_extracti128_si256(v, 1);
}

template <>
inline V256 load_halves<V256>(const uint8_t* const* p, int offset) {
  return join(load_halves<V128>(p, offset), load_halves<V128>(p + 1, offset));
}
template <>
inline void store_halves<V256>(uint8_t* const* p, int offset, V256 v) {
  store_halves<V128>(p, offset, low_half(v));
  store_halves<V128>(p + 1, offset, high_half(v));
}
template <>
inline V256 load8_halves<V256>(const uint8_t* const* p, int offset) {
  return join(load8_halves<V128>(p, offset), load8_halves<V128>(p + 1, offset));
}
template <>
inline void store8_halves<V256>(uint8_t* const* p, int offset, V256 v) {
  store8_halves<V128>(p, offset, low_half(v));
  store8_halves<V128>(p + 1, offset, high_half(v));
}
inline V256 load_contiguous(const int16_t* p, V256) {
  return _mm256_loadu_si256(reinterpret_cast<const V256*>(p));
}
inline void store_contiguous(int16_t* p, V256 v) {
  _mm256_storeu_si256(reinterpret_cast<V256*>(p), v);
}
inline void movemask_halves(V256 v, uint32_t* bits) {
  const uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(v));
  bits[0] = m & 0xFFFF;
  bits[1] = m >> 16;
}
#endif

// a where s >= 0, -a where s < 0; a is 0 where s is 0.
template <class V>
V with_sign_of(V a, V s) {
#if defined(__SSSE3__)
  return sign16(a, s);
#else
  const V negative = sra<15>(s);
  return sub(xor_(a, negative), negative);
#endif
}

// A fixed-point factor k as whole + fraction / 65536: table_part gives floor(k x) for x from 0 to
// the few hundreds the colour tables take (x times fraction stays within 32 bits).
struct TablePart {
  int16_t whole;
  uint16_t fraction;
};
template <class V>
V table_part(V x, TablePart t) {
  return add(mullo(x, splat<V>(t.whole)), mulhi_u(x, splat<V>(static_cast<int16_t>(t.fraction))));
}

// A vector constant whose every half holds the same sixteen bytes.
template <class V>
V bytes16(const uint8_t* b);
template <>
inline V128 bytes16<V128>(const uint8_t* b) {
  return _mm_loadu_si128(reinterpret_cast<const V128*>(b));
}
#if defined(__AVX2__)
template <>
inline V256 bytes16<V256>(const uint8_t* b) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const V128*>(b)));
}
#endif

// Sixteen bytes at b (not necessarily aligned) in every half.
template <class V>
V broadcast16(const int16_t* b);
template <>
inline V128 broadcast16<V128>(const int16_t* b) {
  return _mm_loadu_si128(reinterpret_cast<const V128*>(b));
}
#if defined(__AVX2__)
template <>
inline V256 broadcast16<V256>(const int16_t* b) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const V128*>(b)));
}
#endif

// A vector constant from 32 bytes of which each half takes its own sixteen (a V128 the first):
// one load, where a broadcast of sixteen may cost an insert besides.
template <class V>
V bytes32(const uint8_t* b);
template <>
inline V128 bytes32<V128>(const uint8_t* b) {
  return _mm_loadu_si128(reinterpret_cast<const V128*>(b));
}
#if defined(__AVX2__)
template <>
inline V256 bytes32<V256>(const uint8_t* b) {
  return _mm256_loadu_si256(reinterpret_cast<const V256*>(b));
}
#endif

// (x c + bias) >> 15 on the 32-bit product (c and bias non-negative, below 32768), through
// pairs (x, 1) times (c, bias).
template <class V>
V mul_bias(V x, int16_t c, int16_t bias) {
  const V pair = splat32<V>(
      static_cast<int32_t>((static_cast<uint32_t>(bias) << 16) | static_cast<uint16_t>(c)));
  const V one = splat<V>(1);
  V lo = madd(unpacklo16(x, one), pair);
  V hi = madd(unpackhi16(x, one), pair);
  return packs32(sra32<15>(lo), sra32<15>(hi));
}

// Transposes the 8 x 8 words of each half: v[r] word c becomes v[c] word r.
template <class V>
SQZ_ALWAYS_INLINE void transpose8(V* v) {
  V a0 = unpacklo16(v[0], v[1]), a1 = unpackhi16(v[0], v[1]);
  V a2 = unpacklo16(v[2], v[3]), a3 = unpackhi16(v[2], v[3]);
  V a4 = unpacklo16(v[4], v[5]), a5 = unpackhi16(v[4], v[5]);
  V a6 = unpacklo16(v[6], v[7]), a7 = unpackhi16(v[6], v[7]);
  V b0 = unpacklo32(a0, a2), b1 = unpackhi32(a0, a2);
  V b2 = unpacklo32(a1, a3), b3 = unpackhi32(a1, a3);
  V b4 = unpacklo32(a4, a6), b5 = unpackhi32(a4, a6);
  V b6 = unpacklo32(a5, a7), b7 = unpackhi32(a5, a7);
  v[0] = unpacklo64(b0, b4), v[1] = unpackhi64(b0, b4);
  v[2] = unpacklo64(b1, b5), v[3] = unpackhi64(b1, b5);
  v[4] = unpacklo64(b2, b6), v[5] = unpackhi64(b2, b6);
  v[6] = unpacklo64(b3, b7), v[7] = unpackhi64(b3, b7);
}

// Eight rows of eight words, one block per half: rows[r] half i = blocks[i] row r.
template <class V>
SQZ_ALWAYS_INLINE void load_block_rows(const int16_t* const* blocks, V* rows) {
  const uint8_t* p[kHalves<V>];
  for (int i = 0; i < kHalves<V>; ++i) p[i] = reinterpret_cast<const uint8_t*>(blocks[i]);
  for (int r = 0; r < 8; ++r) rows[r] = load_halves<V>(p, 16 * r);
}
template <class V>
SQZ_ALWAYS_INLINE void store_block_rows(int16_t* const* blocks, const V* rows) {
  uint8_t* p[kHalves<V>];
  for (int i = 0; i < kHalves<V>; ++i) p[i] = reinterpret_cast<uint8_t*>(blocks[i]);
  for (int r = 0; r < 8; ++r) store_halves<V>(p, 16 * r, rows[r]);
}

// The permutation of the 64 words of a block held as eight row vectors: out word w of vector j is
// in word src[8 j + w] (0..63) of the input. The byte masks for shuffle8: for each output vector
// j and input row r, the bytes that row r gives (0x80 where it gives none).
struct BlockPermutation {
  alignas(32) uint8_t mask[8][8][32];  // the sixteen bytes twice, one for each half of a V256
  bool used[8][8];
};
constexpr BlockPermutation make_permutation(const uint8_t* src) {
  BlockPermutation p{};
  for (int j = 0; j < 8; ++j)
    for (int r = 0; r < 8; ++r) {
      p.used[j][r] = false;
      for (int w = 0; w < 8; ++w) {
        const int s = src[8 * j + w];
        const bool here = s / 8 == r;
        for (int h = 0; h < 32; h += 16) {
          p.mask[j][r][h + 2 * w] = here ? static_cast<uint8_t>(2 * (s % 8)) : 0x80;
          p.mask[j][r][h + 2 * w + 1] = here ? static_cast<uint8_t>(2 * (s % 8) + 1) : 0x80;
        }
        p.used[j][r] = p.used[j][r] || here;
      }
    }
  return p;
}

#if defined(__SSSE3__)
// Output vector J: the OR of the byte-shuffled input rows that give it words, unrolled at compile
// time so that only those rows are shuffled.
template <const BlockPermutation& P, int J, int R = 0, class V>
SQZ_ALWAYS_INLINE V permuted_row(const V* in, V acc) {
  if constexpr (R == 8) {
    return acc;
  } else {
    if constexpr (P.used[J][R]) acc = or_(acc, shuffle8(in[R], bytes32<V>(P.mask[J][R])));
    return permuted_row<P, J, R + 1>(in, acc);
  }
}
template <const BlockPermutation& P, int J = 0, class V>
SQZ_ALWAYS_INLINE void permute_block(const V* in, V* out) {
  if constexpr (J < 8) {
    out[J] = permuted_row<P, J>(in, zero<V>());
    permute_block<P, J + 1>(in, out);
  }
}
#else
// Without a byte shuffle the words go through memory.
inline void permute_block(const uint8_t* src, const V128* in, V128* out) {
  alignas(16) int16_t a[64], b[64];
  for (int r = 0; r < 8; ++r) _mm_store_si128(reinterpret_cast<V128*>(a + 8 * r), in[r]);
  for (int i = 0; i < 64; ++i) b[i] = a[src[i]];
  for (int j = 0; j < 8; ++j) out[j] = _mm_load_si128(reinterpret_cast<const V128*>(b + 8 * j));
}
#endif

// The inverse of the zig-zag order: natural index -> zig-zag position.
struct InverseOrder {
  uint8_t v[64];
};
constexpr InverseOrder invert(const uint8_t* order) {
  InverseOrder inv{};
  for (int i = 0; i < 64; ++i) inv.v[order[i]] = static_cast<uint8_t>(i);
  return inv;
}
inline constexpr InverseOrder kNaturalFromZigzag = invert(kZigzag);

}  // namespace
