// Entropy decoding of one scan: Huffman codes and their extra bits into the quantised DCT
// coefficients of each block, with the DC predictors and the restart resynchronisation.
//
// In: the scan's input source and, per component, its derived tables (Huffman lookups and the
// dequantisation form). Out: blocks of 64 coefficients, dequantised, in natural order, ready for
// the inverse transform. Damaged data is decoded as well as it goes (zeros where the data ends, a
// block ended where its run goes past position 63, the rest of an MCU row passed over at a
// marker) and said so by damage(). State: the bit reader, one DC predictor per component, the
// count of MCUs decoded since the scan started (for the restart points) and the damage met.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/base/status.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/decode/bit_reader.h"
#include "imaging/codec/decode/idct.h"
#include "imaging/codec/decode/input_source.h"

// The derived tables of one component, built when decoding starts.
struct ComponentTables {
  DequantTable dequant;
  std::vector<uint16_t> dc_lookup, ac_lookup;  // huffman_lookup forms, lookahead 11 and 10
  int dc_limit = 0;  // twice the largest DC value of 8-bit samples, at the table's quantiser
};
// DC values of 8-bit samples times their quantiser lie within +-1,024; damaged data (or data
// unscrambled with another writer's constant) wanders far past that.
inline constexpr int kDcRange = 2048;
inline constexpr int kDcLookahead = 11;
inline constexpr int kAcLookahead = 10;

// Builds a component's derived tables from its quantisation, DC and AC tables.
void build_component_tables(const uint8_t* quant, const uint8_t* dc, const uint8_t* ac,
                            ComponentTables& out);

// What the decoders say of damaged coded data (the first of a file is printed as its warning).
namespace damage_text {
inline constexpr char data_ends_early[] = "data ends early";
inline constexpr char tile_ends_early[] = "a tile ends early";
inline constexpr char marker_in_data[] = "a marker interrupts the coded data";
inline constexpr char run_past_block[] = "a run of coefficients goes past the end of a block";
inline constexpr char data_past_picture[] = "the coded data goes on past the end of the picture";
inline constexpr char dc_out_of_range[] = "a DC value lies outside the range of 8-bit samples";
}  // namespace damage_text

class ScanDecoder {
 public:
  // Scan start: the input's first run (scan_start_short when the data ends with fewer than 4
  // bytes), the bit reader resynchronised, the predictors cleared.
  Status start(InputSource& in);
  // Before each MCU: a marker met at a restart point (or anywhere when there is no restart
  // interval) is passed over and the predictors are cleared. False when the rest of the MCU row
  // is to be left as it is (a marker met without a restart interval).
  bool restart_check(uint16_t interval) { return !reader_.marker_met() || restart(interval); }
  // Decodes the next block of a component into c (64 coefficients, natural order, dequantised).
  void decode_block(int16_t* c, int component, const ComponentTables& tables);
  // Counts MCUs decoded, or passed over, since the scan started.
  void count_mcus(uint32_t n) { mcus_ += n; }
  // Notes a DC predictor of the first components beyond its table's limit.
  void check_predictions(int components, const ComponentTables* tables);
  // The first damage met since the scan started, or none.
  const char* damage() const;
  // The bits of the data not yet decoded: the reader's, and those the input has still to deliver
  // (when the stream's length is known).
  int64_t bits_left(const InputSource& in) const;

 private:
  void clear_predictions();
  // restart_check with a marker met.
  bool restart(uint16_t interval);

  BitReader reader_;
  int16_t prediction_[4] = {};
  uint32_t mcus_ = 0;
  bool run_past_block_ = false;
  bool dc_out_of_range_ = false;
  bool row_passed_over_ = false;  // at a marker met without a restart interval
};

// The block decoder is inline: it runs once per block, in the decoder's MCU loop.
namespace entropy_detail {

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

}  // namespace entropy_detail

inline void ScanDecoder::decode_block(int16_t* c, int component, const ComponentTables& k) {
  BitReader& r = reader_;
  int16_t& prediction = prediction_[component];
  std::memset(c, 0, 64 * sizeof(int16_t));
  uint32_t w;
  int length;
  int s = entropy_detail::decode_symbol(r, k.dc_lookup, kDcLookahead, w, length);
  int diff = 0;
  if (s == 0 || s > 15) {  // sizes above 11 come only from corrupt tables
    r.consume(length);
  } else {
    diff = entropy_detail::value_after(r, w, length, s);
  }
  prediction = static_cast<int16_t>(prediction + diff);
  if (prediction != 0) c[0] = dequantise(prediction, 0, k.dequant);
  for (int i = 1; i < 64;) {
    int rs = entropy_detail::decode_symbol(r, k.ac_lookup, kAcLookahead, w, length);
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
    int v = entropy_detail::value_after(r, w, length, size);
    i += run;
    if (i > 63) {  // a corrupt run: the block ends
      run_past_block_ = true;
      break;
    }
    const int natural = kZigzag[i++];
    if (v != 0) c[natural] = dequantise(static_cast<int16_t>(v), natural, k.dequant);
  }
}
