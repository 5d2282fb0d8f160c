/*
 * Checks the table helpers on the standard tables and on small ones made to hit a limit. Huffman
 * tables are 16 counts by code length followed by the symbols; huffman_codes gives each symbol its
 * code and length, and those codes then index what huffman_lookup builds from the same table.
 */
#include "imaging/codec/common/table_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/codec/common/standard_tables.h"
#include "tests/support/status_print.h"

TEST(TableHelpers, ChecksSymbolCounts) {
  int size;
  EXPECT_EQ(check_table(kAcClass, kAcLuminance, size), st::ok);  // 162 codes
  // 16 counts + 162 symbols.
  EXPECT_EQ(size, 178);
  EXPECT_EQ(check_table(kDcClass, kDcLuminance, size), st::ok);
  uint8_t dc13[16 + 13] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 1};  // 13 symbols
  EXPECT_EQ(check_table(kDcClass, dc13, size), st::bad_dc_table);
  uint8_t ac12[16 + 12] = {0, 12};
  EXPECT_EQ(check_table(kAcClass, ac12, size), st::bad_ac_table);
  uint8_t q[64];
  std::memset(q, 1, 64);
  EXPECT_EQ(check_table(kQuantClass, q, size), st::ok);
  q[63] = 0;
  EXPECT_EQ(check_table(kQuantClass, q, size), st::bad_quant_table);
  EXPECT_EQ(check_table(3, q, size), st::bad_table_class);
}

TEST(TableHelpers, EqualTablesBehindDifferentPointersShareOneNumber) {
  uint8_t copy[64];
  std::memcpy(copy, kChrominanceQuant, 64);
  const uint8_t* tables[3] = {kLuminanceQuant, kChrominanceQuant, copy};
  int map[3], count = 3;
  // count goes in as the number of pointers and comes back as the number of distinct tables,
  // numbered by first appearance.
  ASSERT_EQ(dedupe_tables(count, kQuantClass, tables, map), st::ok);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[1], 1);
  EXPECT_EQ(map[2], 1);
  EXPECT_EQ(tables_equal(kChrominanceQuant, copy, 64), st::ok);
  EXPECT_EQ(tables_equal(kLuminanceQuant, copy, 64), st::tables_differ);
  EXPECT_EQ(dedupe_tables(count, 5, tables, map), st::bad_table_class);
}

TEST(TableHelpers, HuffmanCodesAndLookup) {
  HuffmanCodes dc;
  huffman_codes(kDcLuminance, dc);
  EXPECT_EQ(dc.length[0], 2);
  EXPECT_EQ(dc.code[0], 0);
  EXPECT_EQ(dc.length[11], 9);
  EXPECT_EQ(dc.code[11], 0x1FE);
  // An 11-bit code sits in the first level of a DC lookup; a 12-bit one in a subtable.
  uint8_t dc_long[16 + 12] = {0, 1, 5, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0,  0,
                              0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  HuffmanCodes codes;
  huffman_codes(dc_long, codes);
  ASSERT_EQ(codes.length[10], 11);
  ASSERT_EQ(codes.length[11], 12);
  std::vector<uint16_t> lut = huffman_lookup(dc_long, 11);
  EXPECT_EQ(lut[codes.code[10]], 11 * 256 + 10);
  // The top 11 bits of the code pick the link, whose low 10 bits number a subtable after the 2048
  // first-level entries. A subtable has 32 entries for the 5 bits left of a 16-bit window, so the
  // code's twelfth bit goes to the top of those five.
  uint16_t link = lut[codes.code[11] >> 1];
  ASSERT_TRUE(link & 0x8000);
  uint16_t leaf = lut[2048 + (link & 0x3FF) * 32 + ((codes.code[11] & 1) << 4)];
  EXPECT_EQ(leaf, 12 * 256 + 11);
  // Every AC code of the standard table decodes to itself.
  HuffmanCodes ac;
  huffman_codes(kAcLuminance, ac);
  std::vector<uint16_t> ac_lut = huffman_lookup(kAcLuminance, 10);
  for (int i = 0; i < 162; ++i) {
    uint8_t sym = kAcLuminance[16 + i];
    // The code sits at the top of a 16-bit window with zeros below; 10 bits index the first level
    // and the other 6 a subtable of 64.
    uint32_t window = uint32_t{ac.code[sym]} << (16 - ac.length[sym]);
    uint16_t e = ac_lut[window >> 6];
    if (e & 0x8000) e = ac_lut[1024 + (e & 0x3FF) * 64 + (window & 63)];
    ASSERT_EQ(e, ac.length[sym] * 256 + sym) << int(sym);
  }
}

TEST(TableHelpers, DecoderQuantisationForm) {
  uint8_t zz[64];
  std::memset(zz, 16, 64);
  zz[0] = 1;
  DequantTable t;
  build_dequant_table(zz, t);
  EXPECT_EQ(t.shift[0], 11 - 7);     // q 1: shift 7
  EXPECT_EQ(t.multiplier[0], 8192);  // 0.5 + 128 x 128 x 1 x 0.5
  // Both quantisers reach the same product, 1 x 128 = 16 x 8, so the larger one takes the smaller
  // power of two.
  EXPECT_EQ(t.shift[1], 11 - 3);     // q 16: 7 - 4
  EXPECT_EQ(t.multiplier[1], int(0.5 + 128 * 8 * 16 * 0.70710679 * 0.98078528));
  for (int k = 0; k < 64; ++k) EXPECT_EQ(t.scale[k], 1 << t.shift[k]) << k;
}
