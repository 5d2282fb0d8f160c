#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/codec/common/engine_options.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/encode/colour_convert.h"
#include "imaging/codec/encode/encode_kernels.h"
#include "imaging/codec/encode/entropy_encode.h"
#include "imaging/codec/encode/quality.h"
#include "tests/support/status_print.h"

TEST(QualityMapping, PresetsAndNumbers) {
  struct Case {
    int16_t setting;
    bool zunt;
    Status status;
    int16_t q;
    bool no_sub, sub2x2, half;
  } cases[] = {
      {-1, true, st::ok, 5, true, false, false},
      {-2, true, st::ok, 5, false, false, false},
      {-3, true, st::ok, 15, false, false, false},
      {-4, true, st::ok, 30, false, false, false},
      {-5, true, st::ok, 51, false, true, false},
      {-6, true, st::ok, 110, false, true, false},
      {-7, true, st::ok, 55, false, false, true},
      {-8, true, st::ok, 93, false, false, true},
      {-9, true, st::ok, 93, false, false, true},
      {7, true, st::ok, 13, true, false, false},
      {8, true, st::ok, 14, false, false, false},
      {49, true, st::ok, 55, false, true, false},
      {94, true, st::ok, 100, false, true, false},
      {95, true, st::ok, 101, false, false, false},
      {100, true, st::ok, 106, false, false, false},
      {101, true, st::ok, 50, false, false, true},
      {255, true, st::ok, 127, false, false, true},
      {200, false, st::ok, 200, false, false, false},
      {-2, false, st::bad_quality, 0, false, false, false},
      {-10, true, st::bad_quality, 0, false, false, false},
      {256, true, st::bad_quality, 0, false, false, false},
  };
  for (const Case& c : cases) {
    QualityMapping m;
    ASSERT_EQ(map_quality(c.setting, c.zunt, m), c.status) << c.setting;
    if (c.status != st::ok) continue;
    EXPECT_EQ(m.quality, c.q) << c.setting;
    EXPECT_EQ(m.no_subsampling, c.no_sub) << c.setting;
    EXPECT_EQ(m.subsample_2x2, c.sub2x2) << c.setting;
    EXPECT_EQ(m.half_height, c.half) << c.setting;
  }
}

namespace {

// Y, Cb and Cr of an MCU of 4:4:4 pixels of one colour (blue, green, red).
struct Ycc {
  int y, cb, cr;
};
Ycc convert_colour(uint8_t blue, uint8_t green, uint8_t red) {
  McuConverter c;
  c.variant = ConvertVariant::ycc444;
  c.mcu_width = c.mcu_height = 8;
  c.luma_blocks = 1;
  std::vector<uint8_t> row;
  for (int x = 0; x < 8; ++x) row.insert(row.end(), {blue, green, red});
  const uint8_t* rows[8];
  for (auto& r : rows) r = row.data();
  int16_t blocks[3 * 64];
  convert_mcu(c, rows, blocks);
  return {blocks[0], blocks[64], blocks[128]};
}

}  // namespace

// One component at v and the others at 128, whose entries are 0, gives that component's table
// entry: Y, and Cb and Cr doubled.
TEST(ColourConversion, TableRows) {
  struct Row {
    int v;
    int blue[3], green[3], red[3];
  } rows[] = {
      {0, {-1867, -4096, 666}, {-9617, 2716, 3429}, {-4898, 1384, -4096}},
      {1, {-1853, -4064, 660}, {-9542, 2695, 3402}, {-4860, 1373, -4064}},
      {127, {-14, -32, 5}, {-75, 21, 26}, {-38, 10, -32}},
      {128, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {129, {14, 32, -5}, {75, -21, -26}, {38, -10, 32}},
      {255, {1853, 4064, -660}, {9542, -2695, -3402}, {4860, -1373, 4064}},
  };
  auto alone = [](int component, int v) {
    uint8_t bgr[3] = {128, 128, 128};
    bgr[component] = static_cast<uint8_t>(v);
    return convert_colour(bgr[0], bgr[1], bgr[2]);
  };
  for (const Row& r : rows) {
    const int* want[3] = {r.blue, r.green, r.red};
    for (int c = 0; c < 3; ++c) {
      const Ycc got = alone(c, r.v);
      EXPECT_EQ(got.y, want[c][0]) << r.v << " " << c;
      EXPECT_EQ(got.cb, 2 * want[c][1]) << r.v << " " << c;
      EXPECT_EQ(got.cr, 2 * want[c][2]) << r.v << " " << c;
    }
  }
  for (int v = 1; v < 256; ++v) ASSERT_EQ(alone(1, v).cb, -alone(1, 256 - v).cb) << v;
}

TEST(ColourConversion, GreyWhiteAndSixteenBitPixels) {
  McuConverter c;
  c.variant = ConvertVariant::ycc444;
  c.mcu_width = c.mcu_height = 8;
  c.luma_blocks = 1;
  std::vector<uint8_t> grey(8 * 3, 128), white(8 * 3, 255), white16(8 * 2, 0xFF);
  const uint8_t* rows[8];
  int16_t blocks[3 * 64];
  for (auto& r : rows) r = grey.data();
  convert_mcu(c, rows, blocks);
  for (int i = 0; i < 192; ++i) ASSERT_EQ(blocks[i], 0);
  for (auto& r : rows) r = white.data();
  convert_mcu(c, rows, blocks);
  EXPECT_EQ(blocks[0], 1853 + 9542 + 4860);  // 16255
  int16_t coefficients[64];
  forward_dct(blocks, coefficients);
  EXPECT_EQ(coefficients[0], 32448);  // 64 x (16255 >> 5)
  for (int k = 1; k < 64; ++k) EXPECT_EQ(coefficients[k], 0);
  // 16-bit: every component 31 converts like 253; bit 15 does not count.
  c.bytes_per_pixel = 2;
  for (auto& r : rows) r = white16.data();
  convert_mcu(c, rows, blocks);
  const Ycc like = convert_colour(253, 253, 253);
  EXPECT_EQ(blocks[0], like.y);
  EXPECT_EQ(blocks[64], like.cb);
  EXPECT_EQ(blocks[128], like.cr);
}

TEST(ColourConversion, EdgePadding) {
  McuConverter c;
  c.mcu_width = 16;
  c.mcu_height = 8;
  c.bytes_per_pixel = 3;
  std::vector<uint8_t> row = {1, 2, 3, 4, 5, 6};  // two pixels
  const uint8_t* rows[8] = {row.data(), row.data()};
  uint8_t edge[16 * 8 * 3];
  const uint8_t* out[16];
  pad_edge_mcu(c, rows, 1, 2, edge, out);  // one column of two rows
  for (int k = 0; k < 8; ++k)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(0, std::memcmp(out[k] + 3 * x, row.data(), 3));
  pad_edge_mcu(c, rows, 0, 2, edge, out);  // nothing available: mid grey
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 48; ++i) ASSERT_EQ(out[k][i], 128);
}

namespace {

// The bits a writer produced, as a string of 0 and 1, without the stuffed zero bytes.
std::string bits_of(const std::vector<uint8_t>& bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) s += ((bytes[i] >> b) & 1) ? '1' : '0';
    if (bytes[i] == 0xFF && i + 1 < n && bytes[i + 1] == 0) ++i;
  }
  return s;
}
std::string code(const HuffmanCodes& h, int symbol, int extra_bits = 0, unsigned extra = 0) {
  std::string s;
  for (int b = h.length[symbol] - 1; b >= 0; --b) s += ((h.code[symbol] >> b) & 1) ? '1' : '0';
  for (int b = extra_bits - 1; b >= 0; --b) s += ((extra >> b) & 1) ? '1' : '0';
  return s;
}

}  // namespace

TEST(EntropyCoding, RunsEndOfBlockStuffingAndPadding) {
  HuffmanCodes dc, ac;
  huffman_codes(kDcLuminance, dc);
  huffman_codes(kAcLuminance, ac);
  std::vector<uint8_t> out(1024);
  // 35 zeros before a value: two sixteen-zero codes, then run 3 with the value's size.
  int16_t block[64] = {};
  block[0] = 3;
  block[36] = -5;
  BitWriter w;
  w.out = out.data();
  int16_t pred = 0;
  encode_block(w, block, pred, dc, ac);
  w.flush_zero_padded();
  std::string want =
      code(dc, 2, 2, 3) + code(ac, 0xF0) + code(ac, 0xF0) + code(ac, 0x33, 3, 2) + code(ac, 0x00);
  size_t n = static_cast<size_t>(w.out - out.data());
  std::string bits = bits_of(out, n);
  EXPECT_EQ(bits.substr(0, want.size()), want);
  EXPECT_EQ(bits.size(), (want.size() + 7) / 8 * 8);
  EXPECT_EQ(bits.substr(want.size()), std::string(bits.size() - want.size(), '0'));
  EXPECT_EQ(pred, 3);

  // A last coefficient that is not zero: no end-of-block code.
  int16_t full[64] = {};
  full[63] = 1;
  w = BitWriter{};
  w.out = out.data();
  pred = 0;
  encode_block(w, full, pred, dc, ac);
  w.flush_zero_padded();
  std::string last =
      code(dc, 0) + code(ac, 0xF0) + code(ac, 0xF0) + code(ac, 0xF0) + code(ac, 0xE1, 1, 1);
  EXPECT_EQ(bits_of(out, static_cast<size_t>(w.out - out.data())).substr(0, last.size()), last);

  // 0xFF data bytes are stuffed; a marker is padded with 1 bits and not stuffed.
  w = BitWriter{};
  w.out = out.data();
  w.put(0xFF, 8);
  w.put(0x5, 3);
  w.marker(0xD3);
  w.put(0xFF, 8);
  w.flush_zero_padded();
  std::vector<uint8_t> got(out.data(), w.out);
  EXPECT_EQ(got, (std::vector<uint8_t>{0xFF, 0x00, 0xBF, 0xFF, 0xD3, 0xFF, 0x00}));
}

namespace {

// Blocks of quantised coefficients (zig-zag order) of a kind that meets one part of the coders:
// full 16-bit range (every size, absent symbols too), sparse with long zero runs, dense small
// values, and hand-made runs around 15, 16 and 63.
std::vector<int16_t> coefficient_blocks(std::mt19937& rng) {
  std::vector<int16_t> blocks;
  auto add = [&](int count, double density, int limit) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> value(-limit, limit - 1);
    for (int b = 0; b < count; ++b)
      for (int k = 0; k < 64; ++k)
        blocks.push_back(static_cast<int16_t>(k == 0 || chance(rng) < density ? value(rng) : 0));
  };
  add(60, 1.0, 32768);
  add(60, 0.03, 32768);
  add(60, 0.2, 64);
  add(60, 0.7, 4);
  add(60, 0.05, 1024);
  for (int last : {1, 15, 16, 17, 31, 32, 33, 47, 48, 62, 63}) {
    int16_t block[64] = {};
    block[0] = static_cast<int16_t>(last * 100 - 3000);
    block[last] = static_cast<int16_t>(last % 2 ? -last : last);
    blocks.insert(blocks.end(), block, block + 64);
    block[63] = 1;
    blocks.insert(blocks.end(), block, block + 64);
  }
  blocks.insert(blocks.end(), 64 * 3, 0);
  return blocks;
}

std::vector<uint64_t> masks_of(const std::vector<int16_t>& blocks) {
  std::vector<uint64_t> masks(blocks.size() / 64);
  for (size_t b = 0; b < masks.size(); ++b)
    for (int k = 0; k < 64; ++k) masks[b] |= uint64_t{blocks[64 * b + k] != 0} << k;
  return masks;
}

// A layout of MCU blocks: component of each block; components 1 and 2 use the second tables.
struct McuShape {
  int blocks;
  uint8_t component[6];
};

}  // namespace

// The coder of whole MCUs from the non-zero masks writes what the reference coder writes block
// by block, with restart markers between MCUs and the zero-padded end, for every MCU shape, with
// the standard tables and with the chrominance tables on every component; so does its build for
// the bit manipulation instructions, where the processor has them.
TEST(EntropyCoding, MaskCoderWritesTheReferenceBits) {
  using Coder =
      void (*)(BitWriter&, const int16_t*, const uint64_t*, int, const McuCoding&, int16_t*);
  std::vector<Coder> coders = {encode_mcus};
  if (cpu_has_bit_manipulation()) coders.push_back(encode_mcus_bmi);
  for (Coder coder : coders) {
    SCOPED_TRACE(coder == encode_mcus ? "generic" : "bit manipulation");
    std::mt19937 rng(9);
    const std::vector<int16_t> all = coefficient_blocks(rng);
    const McuShape shapes[] = {
        {1, {0}}, {3, {0, 1, 2}}, {4, {0, 0, 1, 2}}, {6, {0, 0, 0, 0, 1, 2}}};
    HuffmanCodes dc[2], ac[2];
    huffman_codes(kDcLuminance, dc[0]), huffman_codes(kDcChrominance, dc[1]);
    huffman_codes(kAcLuminance, ac[0]), huffman_codes(kAcChrominance, ac[1]);
    PackedCodes pdc[2], pac[2];
    for (int t = 0; t < 2; ++t) pack_codes(dc[t], pdc[t]), pack_codes(ac[t], pac[t]);
    for (const McuShape& shape : shapes)
      for (bool chroma_everywhere : {false, true}) {
        const int mcus = static_cast<int>(all.size() / 64) / shape.blocks;
        const std::vector<int16_t> blocks(all.begin(), all.begin() + 64 * shape.blocks * mcus);
        const std::vector<uint64_t> masks = masks_of(blocks);
        McuCoding coding;
        coding.blocks = shape.blocks;
        for (int b = 0; b < shape.blocks; ++b) {
          const int t = chroma_everywhere || shape.component[b] != 0 ? 1 : 0;
          coding.component[b] = shape.component[b];
          coding.dc[b] = &pdc[t], coding.ac[b] = &pac[t];
        }
        // Runs of 1, 2, 3 ... MCUs with a marker after each run.
        std::vector<uint8_t> want(blocks.size() * 16), got(blocks.size() * 16);
        BitWriter w, f;
        w.out = want.data(), f.out = got.data();
        int16_t pw[3] = {}, pf[3] = {};
        for (int m = 0, run = 1; m < mcus; m += run, ++run) {
          const int n = std::min(run, mcus - m);
          for (int i = 0; i < n * shape.blocks; ++i) {
            const int b = m * shape.blocks + i, comp = shape.component[i % shape.blocks];
            const int t = chroma_everywhere || comp != 0 ? 1 : 0;
            encode_block(w, &blocks[64 * b], pw[comp], dc[t], ac[t]);
          }
          coder(f, &blocks[64 * m * shape.blocks], &masks[m * shape.blocks], n, coding, pf);
          ASSERT_EQ(std::vector<int16_t>(pw, pw + 3), std::vector<int16_t>(pf, pf + 3));
          if (run % 3 == 0) {
            w.marker(static_cast<uint8_t>(0xD0 + run % 8));
            f.marker(static_cast<uint8_t>(0xD0 + run % 8));
            std::fill(pw, pw + 3, 0), std::fill(pf, pf + 3, 0);
          }
        }
        w.flush_zero_padded(), f.flush_zero_padded();
        want.resize(static_cast<size_t>(w.out - want.data()));
        got.resize(static_cast<size_t>(f.out - got.data()));
        ASSERT_EQ(got.size(), want.size()) << shape.blocks << " blocks per MCU";
        ASSERT_TRUE(got == want) << shape.blocks << " blocks per MCU";
      }
  }
}

// Unstuffed bits spliced into a writer come out as the same bits put one by one, stuffed: for
// every number of bits pending before (0 to 64), pieces that end anywhere within a byte, and data
// with runs of 0xFF bytes that straddle the splice's eight-byte words.
TEST(EntropyCoding, SplicedBitsAreStuffedAsPutOneByOne) {
  std::mt19937 rng(27);
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(rng());
  for (size_t at : {5u, 15u, 16u, 63u, 64u, 120u, 200u})  // runs of 0xFF across word boundaries
    std::fill(data.begin() + at, data.begin() + at + 11, 0xFF);
  for (int before = 0; before <= 64; ++before)
    for (uint64_t bits : {0u, 1u, 7u, 63u, 64u, 65u, 200u, 511u, 2400u}) {
      std::vector<uint8_t> want(2 * data.size() + 64), got(2 * data.size() + 64);
      BitWriter w, s;
      w.out = want.data(), s.out = got.data();
      for (int i = 0; i < before; ++i) {  // ones, so that pending bits make 0xFF bytes too
        w.put(1, 1);
        s.put(1, 1);
      }
      for (uint64_t i = 0; i < bits; ++i) w.put((data[i / 8] >> (7 - i % 8)) & 1, 1);
      append_bits(s, data.data(), bits);
      w.flush_zero_padded(), s.flush_zero_padded();
      want.resize(static_cast<size_t>(w.out - want.data()));
      got.resize(static_cast<size_t>(s.out - got.data()));
      ASSERT_EQ(got, want) << before << " bits before, " << bits << " spliced";
    }
}
