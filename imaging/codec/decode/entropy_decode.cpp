#include "imaging/codec/decode/entropy_decode.h"

#include <algorithm>
#include <cstring>

#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/decode/idct.h"

namespace {

inline int extend(uint32_t v, int s) {
  return (v & (1u << (s - 1))) ? int(v) : int(v) - (1 << s) + 1;
}

// The symbol of the next code; w gets the top 16 bits of the window, length the code's length.
inline int decode_symbol(BitReader& r, const std::vector<uint16_t>& lut, int lookahead, uint32_t& w,
                         int& length) {
  w = r.peek16();
  uint16_t e = lut[w >> (16 - lookahead)];
  if (e & 0x8000)
    e = lut[(size_t{1} << lookahead) + (e & 0x3FF) * (size_t{1} << (16 - lookahead)) +
            (w & ((1u << (16 - lookahead)) - 1))];
  length = e >> 8;
  return e & 0xFF;
}

// The value of size bits after a code of length bits; consumes both.
inline int value_after(BitReader& r, uint32_t w, int length, int size) {
  int t = length + size;
  uint32_t v = t <= 16 ? (w >> (16 - t)) & ((1u << size) - 1)
                       : (r.window32() >> (32 - t)) & ((1u << size) - 1);
  r.consume(t);
  return extend(v, size);
}

}  // namespace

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
  return st::ok;
}

bool ScanDecoder::restart_check(uint16_t interval) {
  const bool at_point = interval != 0 && mcus_ != 0 && mcus_ % interval == 0;
  if (!reader_.marker_met() || !(at_point || interval == 0)) return true;
  reader_.pass_marker();
  clear_predictions();
  return interval != 0;
}

void ScanDecoder::decode_block(int16_t* c, int component, const ComponentTables& k) {
  BitReader& r = reader_;
  int16_t& prediction = prediction_[component];
  std::memset(c, 0, 64 * sizeof(int16_t));
  uint32_t w;
  int length;
  int s = decode_symbol(r, k.dc_lookup, kDcLookahead, w, length);
  int diff = 0;
  if (s == 0 || s > 15) {  // sizes above 11 come only from corrupt tables
    r.consume(length);
  } else {
    diff = value_after(r, w, length, s);
  }
  prediction = static_cast<int16_t>(prediction + diff);
  if (prediction != 0) c[0] = dequantise(prediction, 0, k.dequant);
  for (int i = 1; i < 64;) {
    int rs = decode_symbol(r, k.ac_lookup, kAcLookahead, w, length);
    int run = rs >> 4, size = rs & 15;
    if (rs == 0) {
      r.consume(length);
      break;
    }
    if (size == 0) {
      r.consume(length);
      i += 16;
      continue;
    }
    int v = value_after(r, w, length, size);
    i += run;
    if (i > 63) break;  // a corrupt run: the block ends
    const int natural = kZigzag[i++];
    if (v != 0) c[natural] = dequantise(static_cast<int16_t>(v), natural, k.dequant);
  }
}
