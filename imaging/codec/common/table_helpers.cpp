/*
 * Validates quantisation and Huffman tables, merges equal ones and derives the forms used for
 * coding and decoding. Checking and deriving are separate steps: the Huffman and dequantisation
 * builders report no error, so a table should pass its check before it reaches them. Both Huffman
 * builders number the codes by the same counting rule, which is why the 16 counts and the symbol
 * list are enough for encoder and decoder to agree. Results go into the caller's objects, and
 * nothing is kept between calls.
 */
#include "imaging/codec/common/table_helpers.h"

#include <cmath>
#include <cstring>
#include <new>

#include "imaging/codec/common/standard_tables.h"

namespace {

int symbol_count(const uint8_t* table) {
  int n = 0;
  for (int i = 0; i < 16; ++i) n += table[i];
  return n;
}

}  // namespace

Status check_table(int table_class, const uint8_t* table, int& size) {
  switch (table_class) {
    case kQuantClass:
      for (int i = 0; i < 64; ++i)
        if (table[i] == 0) return st::bad_quant_table;
      size = 64;
      return st::ok;
    case kDcClass:
      size = 16 + symbol_count(table);
      // The bounds mean 2 to 12 symbols here and 13 to 162 for AC. Only the counts are examined,
      // and size is set even when the table is refused.
      return (size >= 18 && size <= 28) ? st::ok : st::bad_dc_table;
    case kAcClass:
      size = 16 + symbol_count(table);
      return (size >= 29 && size <= 178) ? st::ok : st::bad_ac_table;
    default:
      return st::bad_table_class;
  }
}

Status tables_equal(const uint8_t* a, const uint8_t* b, int n) {
  return std::memcmp(a, b, static_cast<size_t>(n)) == 0 ? st::ok : st::tables_differ;
}

// Quadratic search over at most four tables, the capacity of sizes. For contents A, B, A the map
// becomes 0, 1, 0 and count drops from 3 to 2.
Status dedupe_tables(int& count, int table_class, const uint8_t* const* tables, int* map) {
  if (table_class < 0 || table_class > 2) return st::bad_table_class;
  int sizes[4] = {};
  int distinct = 0;
  for (int i = 0; i < count; ++i) {
    SQZ_TRY(check_table(table_class, tables[i], sizes[i]));
    map[i] = i;
    for (int j = 0; j < i; ++j) {
      if (tables[j] == tables[i]) {
        map[i] = map[j];
        break;
      }
      // Comparing only with tables that map to themselves keeps each map entry pointing at a first
      // occurrence. Sizes must match first, since tables_equal reads that many bytes from both.
      if (map[j] == j && sizes[j] == sizes[i] &&
          tables_equal(tables[j], tables[i], sizes[i]) == st::ok) {
        map[i] = j;
        break;
      }
    }
    if (map[i] == i) ++distinct;
  }
  count = distinct;
  return st::ok;
}

void huffman_codes(const uint8_t* table, HuffmanCodes& out) {
  out = HuffmanCodes{};
  const uint8_t* symbols = table + 16;
  uint32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    // Codes of one length are consecutive, and the shift after each length appends a zero bit.
    // Counts 0, 1, 5 give 00, then 010 to 110, and length 4 starts at 1110. Symbols without a code
    // keep length 0.
    for (int i = 0; i < table[length - 1]; ++i, ++k) {
      out.length[symbols[k]] = static_cast<uint8_t>(length);
      out.code[symbols[k]] = static_cast<uint16_t>(code);
      ++code;
    }
    code <<= 1;
  }
}

std::vector<uint16_t> huffman_lookup(const uint8_t* table, int lookahead) {
  const int L = lookahead;
  const uint16_t kNoCode = 16 << 8;
  struct Code {
    int length;
    uint32_t code;
    uint8_t symbol;
  };
  std::vector<Code> codes;
  uint32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < table[length - 1]; ++i, ++k)
      codes.push_back({length, code++, table[16 + k]});
    code <<= 1;
  }
  std::vector<uint32_t> prefixes;  // distinct L-bit prefixes of the longer codes, in order
  for (const Code& c : codes) {
    if (c.length <= L) continue;
    uint32_t prefix = c.code >> (c.length - L);
    bool seen = false;
    for (uint32_t p : prefixes) seen |= p == prefix;
    if (!seen) prefixes.push_back(prefix);
  }
  const size_t first = size_t{1} << L, sub = size_t{1} << (16 - L);
  std::vector<uint16_t> lut(first + prefixes.size() * sub, kNoCode);
  for (const Code& c : codes) {
    uint16_t leaf = static_cast<uint16_t>(c.length << 8 | c.symbol);
    if (c.length <= L) {
      uint32_t start = c.code << (L - c.length);
      // A code longer than its length allows (more codes than the lengths permit) is dropped.
      if (start >= first) continue;
      // A short code owns every index that begins with it: with L = 8, code 010 fills entries 64
      // to 95.
      for (uint32_t i = 0; i < (1u << (L - c.length)); ++i) lut[start + i] = leaf;
    } else {
      uint32_t prefix = c.code >> (c.length - L);
      if (prefix >= first) continue;
      size_t t = 0;
      while (prefixes[t] != prefix) ++t;
      // A leaf's length is at most 16, so bit 15 is free to mark a link. With L = 8, the 10-bit
      // code 1111111110 links from entry 255, and its remaining bits 10 fill entries 128 to 191 of
      // that subtable.
      lut[prefix] = static_cast<uint16_t>(0x8000 | t);
      uint32_t rest = c.code & ((1u << (c.length - L)) - 1);
      uint32_t start = rest << (16 - c.length);
      for (uint32_t i = 0; i < (1u << (16 - c.length)); ++i)
        lut[first + t * sub + start + i] = leaf;
    }
  }
  return lut;
}

void build_dequant_table(const uint8_t* zigzag_table, DequantTable& out) {
  uint8_t q[64];
  for (int i = 0; i < 64; ++i) q[kZigzag[i]] = zigzag_table[i];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      int k = 8 * r + c;
      // Scales q up to just below 256, so the multiplier keeps precision yet fits int16_t.
      // Multiplier times scale stays near 2^18 * q * both factors: q = 16 at position 0 gives
      // shift 3, multiplier 8192 and scale 256.
      int shift =
          q[k] <= 1 ? 7 : (q[k] >= 128 ? 0 : 7 - static_cast<int>(std::floor(std::log2(q[k]))));
      double m =
          std::trunc(0.5 + 128.0 * std::ldexp(1.0, shift) * q[k] * kDctFactor[r] * kDctFactor[c]);
      out.multiplier[k] = static_cast<int16_t>(m > 32767 ? 32767 : m);
      out.shift[k] = static_cast<int16_t>(11 - shift);
      out.scale[k] = static_cast<int16_t>(1 << (11 - shift));
    }
}

Status alloc_tile_arrays(TileArrays& arrays, uint32_t tiles) {
  try {
    arrays.offsets.assign(tiles, 0);
    arrays.byte_counts.assign(tiles, 0);
  } catch (const std::bad_alloc&) {
    // Empties both arrays, so a failure never leaves one sized without the other.
    free_tile_arrays(arrays);
    return st::no_memory;
  }
  return st::ok;
}

void free_tile_arrays(TileArrays& arrays) {
  arrays.offsets = {};
  arrays.byte_counts = {};
}

uint64_t contiguous_tiles(const TileArrays& a, size_t first) {
  if (first >= a.offsets.size() || a.byte_counts.size() != a.offsets.size()) return 0;
  uint64_t sum = a.byte_counts[first];
  for (size_t i = first + 1; i < a.offsets.size(); ++i) {
    // The sum is widened to 64 bits so that an end past 4 GiB cannot wrap and match a small
    // offset.
    if (uint64_t{a.offsets[i - 1]} + a.byte_counts[i - 1] != a.offsets[i]) break;
    sum += a.byte_counts[i];
  }
  return sum;
}

Status scale_table(const uint8_t* base, int16_t q, uint8_t* scaled) {
  if (q <= 0 || q > 255) return st::bad_quality_value;
  for (int i = 0; i < 64; ++i) {
    // q = 50 keeps the base value and q = 25 turns 16 into 8; the division truncates. The lower
    // clamp also keeps zeros out of the result.
    unsigned v = static_cast<unsigned>(q) * base[kZigzag[i]] / 50u;
    scaled[i] = static_cast<uint8_t>(v > 255 ? 255 : v < 2 ? 2 : v);
  }
  return st::ok;
}

Status check_huffman_code(int table_class, const uint8_t* table) {
  const bool dc = table_class == kDcClass;
  const Status refusal = dc ? st::bad_dc_table : st::bad_ac_table;
  const uint32_t capacity = dc ? kDcSymbols : kAcSymbols;
  uint32_t symbols = 0;
  uint32_t codes = 0;  // the codes of the lengths so far, counted at the current length
  for (int length = 1; length <= 16; ++length) {
    // Each shorter code takes up two places at the next length. Counts 1, 3 give 2 * 1 + 3 = 5,
    // above the 4 possible 2-bit codes, so they are refused. Unused codes are allowed.
    codes = 2 * codes + table[length - 1];
    if (codes > (1u << length)) return refusal;  // over-full: no room left for them
    symbols += table[length - 1];
  }
  return symbols >= 1 && symbols <= capacity ? st::ok : refusal;
}

Status check_stream_tables(const CodecParams& c, int components, bool huffman) {
  for (int k = 0; k < components; ++k) {
    // All three pointers are required even without huffman, which skips only the checks of the
    // Huffman contents.
    if (!c.quant_tables[k]) return st::bad_quant_table;
    if (!c.dc_tables[k]) return st::bad_dc_table;
    if (!c.ac_tables[k]) return st::bad_ac_table;
    int size = 0;
    SQZ_TRY(check_table(kQuantClass, c.quant_tables[k], size));
    if (!huffman) continue;
    SQZ_TRY(check_huffman_code(kDcClass, c.dc_tables[k]));
    SQZ_TRY(check_huffman_code(kAcClass, c.ac_tables[k]));
  }
  return st::ok;
}
