#include "imaging/codec/decode/entropy_decode.h"

#include <algorithm>
#include <cstring>

namespace {

// The one-lookup form of an AC table from the first level of its two-level lookup.
void build_fast_ac(const std::vector<uint16_t>& lookup, FastAcTable& out) {
  for (int i = 0; i < (1 << kAcLookahead); ++i) {
    const uint16_t e = lookup[static_cast<size_t>(i)];
    int32_t f = 0;
    const int length = e >> 8, rs = e & 0xFF, run = rs >> 4, size = rs & 15;
    if (e & 0x8000) {
      f = 0;  // a longer code: the second level decides
    } else if (rs == 0) {
      f = length | kFastEndOfBlock << 5;
    } else if (size == 0) {
      f = length | kFastSixteenZeros << 5;
    } else if (length + size <= kAcLookahead) {
      const uint32_t v =
          (static_cast<uint32_t>(i) >> (kAcLookahead - length - size)) & ((1u << size) - 1);
      const int value = entropy_detail::extend(v, size);
      f = static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | run << 8 |
          kFastCoefficient << 5 | (length + size);
    }
    out.entry[i] = f;
  }
}

}  // namespace

void build_component_tables(const uint8_t* quant, const uint8_t* dc, const uint8_t* ac,
                            ComponentTables& out) {
  build_dequant_table(quant, out.dequant);
  out.dc_lookup = huffman_lookup(dc, kDcLookahead);
  out.ac_lookup = huffman_lookup(ac, kAcLookahead);
  build_fast_ac(out.ac_lookup, out.fast_ac);
}

void ScanDecoder::clear_predictions() {
  std::fill(std::begin(prediction_), std::end(prediction_), 0);
}

Status ScanDecoder::start(InputSource& in) {
  const uint8_t* data;
  uint32_t n;
  bool end;
  SQZ_TRY(in.next_run(data, n, end));
  if (end && n < 4) return st::scan_start_short;
  reader_.start(in, data, n);
  clear_predictions();
  mcus_ = 0;
  return st::ok;
}

bool ScanDecoder::restart(uint16_t interval) {
  const bool at_point = interval != 0 && mcus_ != 0 && mcus_ % interval == 0;
  if (!(at_point || interval == 0)) return true;
  reader_.pass_marker();
  clear_predictions();
  return interval != 0;
}
