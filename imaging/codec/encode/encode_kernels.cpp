#include "imaging/codec/encode/encode_kernels.h"

#include <cstddef>

#include "imaging/codec/common/standard_tables.h"

namespace {

void convert_scalar(const McuConverter& c, const uint8_t* const* rows, int mcus, int16_t* blocks) {
  const size_t step = static_cast<size_t>(c.mcu_width) * c.bytes_per_pixel;
  const int per_mcu = 64 * (c.luma_blocks + c.chroma_blocks);
  // Room for 16 rows, the height of a 2 x 2 MCU; mcu_height must not exceed it.
  const uint8_t* here[16];
  for (int m = 0; m < mcus; ++m) {
    for (int k = 0; k < c.mcu_height; ++k) here[k] = rows[k] + m * step;
    convert_mcu(c, here, blocks + m * per_mcu);
  }
}

void fdct_scalar(int16_t* blocks, int mcus, const McuQuantTables& tables, uint64_t* nonzero) {
  const int count = mcus * tables.blocks;
  for (int b = 0; b < count; ++b) {
    int16_t* block = blocks + 64 * b;
    // Blocks follow MCU by MCU, so the remainder selects the table: with 6 blocks per MCU, block
    // 10 uses table 4. The mask below reads the coefficients this call leaves in place.
    fdct_quantise(block, *tables.table[b % tables.blocks]);
    if (!nonzero) continue;
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= uint64_t{block[i] != 0} << i;
    nonzero[b] = mask;
  }
}

}  // namespace

EncodeKernels select_encode_kernels(SimdLevel level) {
  const SimdLevel cpu = cpu_simd_level();
  // A request can lower the level but not raise it above the processor's.
  if (cpu < level) level = cpu;
#if defined(SQZ4_X86_KERNELS)
  switch (level) {
    case SimdLevel::avx2: {
      EncodeKernels k = encode_kernels_avx2();
      // Tested separately, since the AVX2 level alone does not imply these instructions.
      k.bit_manipulation = cpu_has_bit_manipulation();
      return k;
    }
    case SimdLevel::ssse3:
      return encode_kernels_ssse3();
    case SimdLevel::sse2:
      return encode_kernels_sse2();
    case SimdLevel::scalar:
      break;
  }
#endif
  return EncodeKernels{SimdLevel::scalar, convert_scalar, fdct_scalar};
}

EncodeKernels select_encode_kernels() {
  return select_encode_kernels(requested_simd_level());
}

namespace {

// All arithmetic is 16-bit with wraparound except the Q15 products, which are 32-bit; each pass
// works on eight lanes at once (the eight rows, then the eight columns).
using Lanes = int16_t[8];

inline int16_t wrap(int v) {
  return static_cast<int16_t>(v);
}

inline void butterfly(const Lanes* x, Lanes* out, int b1, int b2) {
  for (int l = 0; l < 8; ++l) {
    int16_t s07 = wrap(x[0][l] + x[7][l]), d07 = wrap(x[0][l] - x[7][l]);
    int16_t s16 = wrap(x[1][l] + x[6][l]), d16 = wrap(x[1][l] - x[6][l]);
    int16_t s25 = wrap(x[2][l] + x[5][l]), d25 = wrap(x[2][l] - x[5][l]);
    int16_t s34 = wrap(x[3][l] + x[4][l]), d34 = wrap(x[3][l] - x[4][l]);
    int16_t e0 = wrap(s07 + s34), e1 = wrap(s07 - s34);
    int16_t e2 = wrap(s16 + s25), e3 = wrap(s16 - s25);
    int16_t p = wrap(wrap(d16 - d25) >> 1), q = wrap(wrap(d07 - d34) >> 1);
    int16_t m25 = wrap((d25 * 23170 + b1) >> 15), m34 = wrap((d34 * 23170 + b1) >> 15);
    int16_t f0 = wrap(q - m25), f1 = wrap(q + m25), f2 = wrap(p - m34), f3 = wrap(p + m34);
    out[0][l] = wrap(e0 + e2);
    out[4][l] = wrap(e0 - e2);
    int16_t a = wrap(wrap(e1 - e3) >> 1), m = wrap((e3 * 23170 + b2) >> 15);
    out[2][l] = wrap(a + m);
    out[6][l] = wrap(a - m);
    a = wrap(wrap(f0 - f2) >> 1), m = wrap((f2 * 12540 + b2) >> 15);
    out[3][l] = wrap(a + m);
    out[5][l] = wrap(a - m);
    a = wrap(wrap(f1 - f3) >> 1), m = wrap((f3 * 30274 + b2) >> 15);
    out[1][l] = wrap(a + m);
    out[7][l] = wrap(a - m);
  }
}

}  // namespace

void forward_dct(const int16_t* block, int16_t* result) {
  // Row pass over the transposed samples: lane l is row l, element k its column k.
  Lanes in[8], rows[8], cols[8];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) in[c][r] = static_cast<int16_t>(block[8 * r + c] >> 5);
  butterfly(in, rows, 0x400, 0x800);  // rows[k][r]: row r's result k
  // Column pass: lane l is column l, element u the row results of that column.
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) in[u][v] = rows[v][u];
  butterfly(in, cols, 0x2000, 0x4000);  // cols[u][v]: coefficient (u, v)
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) result[8 * u + v] = cols[u][v];
}

void fdct_quantise(int16_t* block, const EncoderTable& table) {
  int16_t coefficients[64];
  forward_dct(block, coefficients);
  // c >= T for c >= 0 and c <= -T below is |c| >= T; without a branch the loop vectorises.
  int16_t q[64];
  for (int k = 0; k < 64; ++k) {
    const int c = coefficients[k];
    const int magnitude = c < 0 ? -c : c;
    const int value = (c * table.multiplier[k] + 16384) >> 15;
    q[k] = wrap(magnitude >= table.threshold[k] ? value : 0);
  }
  for (int i = 0; i < 64; ++i) block[i] = q[kZigzag[i]];
}
