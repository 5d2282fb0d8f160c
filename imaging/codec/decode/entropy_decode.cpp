#include "imaging/codec/decode/entropy_decode.h"

#include <algorithm>
#include <cstring>

void build_component_tables(const uint8_t* quant, const uint8_t* dc, const uint8_t* ac,
                            ComponentTables& out) {
  build_dequant_table(quant, out.dequant);
  out.dc_lookup = huffman_lookup(dc, kDcLookahead);
  out.ac_lookup = huffman_lookup(ac, kAcLookahead);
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
  run_past_block_ = row_passed_over_ = false;
  return st::ok;
}

const char* ScanDecoder::damage() const {
  using Shortfall = BitReader::Shortfall;
  switch (reader_.shortfall()) {
    case Shortfall::at_end:
      return damage_text::data_ends_early;
    case Shortfall::at_limit:
      return damage_text::tile_ends_early;
    case Shortfall::at_marker:
      return damage_text::marker_in_data;
    case Shortfall::none:
      break;
  }
  if (row_passed_over_) return damage_text::marker_in_data;
  return run_past_block_ ? damage_text::run_past_block : nullptr;
}

bool ScanDecoder::restart(uint16_t interval) {
  const bool at_point = interval != 0 && mcus_ != 0 && mcus_ % interval == 0;
  if (!(at_point || interval == 0)) return true;
  reader_.pass_marker();
  clear_predictions();
  if (interval == 0) row_passed_over_ = true;
  return interval != 0;
}
