// Entropy decoding of one scan: Huffman codes and their extra bits into the quantised DCT
// coefficients of each block, with the DC predictors and the restart resynchronisation.
//
// In: the scan's input source and, per component, its derived tables (Huffman lookups and the
// dequantisation form). Out: blocks of 64 coefficients, dequantised, in natural order, ready for
// the inverse transform. State: the bit reader, one DC predictor per component and the count of
// MCUs decoded since the scan started (for the restart points).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/base/status.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/decode/bit_reader.h"
#include "imaging/codec/decode/input_source.h"

// The derived tables of one component, built when decoding starts.
struct ComponentTables {
  DequantTable dequant;
  std::vector<uint16_t> dc_lookup, ac_lookup;  // huffman_lookup forms, lookahead 11 and 10
};
inline constexpr int kDcLookahead = 11;
inline constexpr int kAcLookahead = 10;

// Builds a component's derived tables from its quantisation, DC and AC tables.
void build_component_tables(const uint8_t* quant, const uint8_t* dc, const uint8_t* ac,
                            ComponentTables& out);

class ScanDecoder {
 public:
  // Scan start: the input's first run (scan_start_short when the data ends with fewer than 4
  // bytes), the bit reader resynchronised, the predictors cleared.
  Status start(InputSource& in);
  // Before each MCU: a marker met at a restart point (or anywhere when there is no restart
  // interval) is passed over and the predictors are cleared. False when the rest of the MCU row
  // is to be left as it is (a marker met without a restart interval).
  bool restart_check(uint16_t interval);
  // Decodes the next block of a component into c (64 coefficients, natural order, dequantised).
  void decode_block(int16_t* c, int component, const ComponentTables& tables);
  // Counts MCUs decoded, or passed over, since the scan started.
  void count_mcus(uint32_t n) { mcus_ += n; }

 private:
  void clear_predictions();

  BitReader reader_;
  int16_t prediction_[4] = {};
  uint32_t mcus_ = 0;
};
