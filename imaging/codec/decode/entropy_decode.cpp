#include "imaging/codec/decode/entropy_decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The one-lookup form of an AC table, from the first level of its lookup of kFastAcBits.
void build_fast_ac(const uint8_t* ac, FastAcTable& out) {
  const std::vector<uint16_t> lookup = huffman_lookup(ac, kFastAcBits);
  for (int i = 0; i < (1 << kFastAcBits); ++i) {
    const uint16_t e = lookup[static_cast<size_t>(i)];
    const int length = e >> 8, rs = e & 0xFF, run = rs >> 4, size = rs & 15;
    uint16_t f = 0;  // a longer code, or none: the two-level lookup decides
    if (!(e & 0x8000)) {
      const int zeros = size == 0 && rs != 0 ? 15 : run;  // any run without a value: sixteen
      f = static_cast<uint16_t>(zeros << 10 | size << 6 | (length + size));
    }
    out.entry[i] = f;
  }
}

}  // namespace

void build_component_tables(const uint8_t* quant, const uint8_t* dc, const uint8_t* ac,
                            ComponentTables& out) {
  build_dequant_table(quant, out.dequant);
  out.dc_limit = kDcRange / std::max<int>(quant[0], 1);
  out.dc_lookup = huffman_lookup(dc, kDcLookahead);
  out.ac_lookup = huffman_lookup(ac, kAcLookahead);
  build_fast_ac(ac, out.fast_ac);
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
  run_past_block_ = row_passed_over_ = dc_out_of_range_ = bytes_passed_over_ = false;
  seek_interval_ = 0;
  next_point_ = kNoPoint;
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
  if (bytes_passed_over_) return damage_text::bytes_before_restart;
  if (run_past_block_) return damage_text::run_past_block;
  return dc_out_of_range_ ? damage_text::dc_out_of_range : nullptr;
}

void ScanDecoder::check_predictions(int components, const ComponentTables* tables) {
  for (int c = 0; c < components; ++c)
    if (std::abs(int{prediction_[c]}) > tables[c].dc_limit) dc_out_of_range_ = true;
}

bool ScanDecoder::restart(uint16_t interval) {
  const bool at_point = interval != 0 && mcus_ != 0 && mcus_ % interval == 0;
  if (!(at_point || interval == 0)) return true;
  if (at_point && seek_interval_ != 0) {
    next_point_ = mcus_ + seek_interval_;
    if (reader_.drop_to_marker()) bytes_passed_over_ = true;
    if (!reader_.marker_met()) return true;  // the data has ended
    if (!reader_.at_restart_marker()) {      // left for what follows the scan
      clear_predictions();
      return true;
    }
  }
  reader_.pass_marker();
  clear_predictions();
  if (interval == 0) row_passed_over_ = true;
  return interval != 0;
}

int64_t ScanDecoder::bits_left(const InputSource& in) const {
  const int64_t undelivered =
      in.length() < 0 ? 0 : std::max<int64_t>(in.length() - in.position(), 0);
  return reader_.bits_ahead() + 8 * undelivered;
}

// decode_mcu with everything it calls inlined and compiled for the bit manipulation instructions
// (the out-of-line copies of what it calls stay as they are, for every processor).
#if defined(__x86_64__)
__attribute__((target("bmi,bmi2,lzcnt"), flatten))
#endif
void ScanDecoder::decode_mcu_bmi(int16_t* mcu, int blocks, const uint8_t* component,
                                 const ComponentTables* const* tables) {
  decode_mcu(mcu, blocks, component, tables);
}
