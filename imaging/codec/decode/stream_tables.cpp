/*
 * Stops at the first table that fails, component by component, so the returned status names the
 * earliest fault.
 */
#include "imaging/codec/decode/stream_tables.h"

#include "imaging/codec/common/table_helpers.h"

Status check_huffman_code(int table_class, const uint8_t* table) {
  const bool dc = table_class == kDcClass;
  const Status refusal = dc ? st::bad_dc_table : st::bad_ac_table;
  const uint32_t capacity = dc ? kDcSymbols : kAcSymbols;
  uint32_t symbols = 0;
  uint32_t codes = 0;  // the codes of the lengths so far, counted at the current length
  for (int length = 1; length <= 16; ++length) {
    // Each shorter code uses up two codes of the next length. One code of length 1 and three of
    // length 2 give 2 * 1 + 3 = 5, more than the 4 possible, and are refused; one and two fill the
    // 4 exactly.
    codes = 2 * codes + table[length - 1];
    if (codes > (1u << length)) return refusal;  // over-full: no room left for them
    symbols += table[length - 1];
  }
  return symbols >= 1 && symbols <= capacity ? st::ok : refusal;
}

Status check_stream_tables(const CodecParams& c, int components, bool huffman) {
  for (int k = 0; k < components; ++k) {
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
