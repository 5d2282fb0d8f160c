// Entropy decoding of one scan: Huffman codes and their extra bits into the quantised DCT
// coefficients of each block, with the DC predictors and the restart resynchronisation.
//
// In: the scan's input source and, per component, its derived tables (Huffman lookups and the
// dequantisation form). Out: blocks of 64 quantised coefficients in natural order, for the
// inverse transform with dequantisation. Damaged data is decoded as well as it goes (zeros where
// the data ends, a block ended where its run goes past position 63, the rest of an MCU row passed
// over at a marker) and said so by damage(). State: the bit reader, one DC predictor per
// component, the count of MCUs decoded since the scan started (for the restart points) and the
// damage met.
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

inline constexpr int kDcLookahead = 11;
inline constexpr int kAcLookahead = 10;

// The AC table in one-lookup form: for each value of the next kFastAcBits bits, what they
// hold when a whole code lies within them. An entry is 0 when none does (a longer code, or no
// code: the two-level lookup decides); else bits 0-5 are the bits of the code and its extra bits
// together (at most 27, so bit 5 is clear and the entry's low six bits are the window's shift),
// bits 6-9 the count of extra bits (the coefficient's size; 0 for the end of the block and for a
// run of sixteen zeros) and bits 10-13 the run of zeros before it (15 for a run of sixteen zeros,
// 0 for the end of the block).
inline constexpr int kFastAcBits = 12;
struct FastAcTable {
  uint16_t entry[1 << kFastAcBits];
};

// The derived tables of one component, built when decoding starts.
struct ComponentTables {
  DequantTable dequant;
  std::vector<uint16_t> dc_lookup, ac_lookup;  // huffman_lookup forms, lookahead 11 and 10
  FastAcTable fast_ac;
  int dc_limit = 0;  // twice the largest DC value of 8-bit samples, at the table's quantiser
};
// DC values of 8-bit samples times their quantiser lie within +-1,024; damaged data (or data
// unscrambled with another writer's constant) wanders far past that.
inline constexpr int kDcRange = 2048;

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
inline constexpr char extraneous_bytes[] = "bytes that are no marker stand between the segments";
}  // namespace damage_text

class ScanDecoder {
 public:
  // Scan start: the input's first run (scan_start_short when the data ends with fewer than 4
  // bytes), the bit reader resynchronised, the predictors cleared.
  Status start(InputSource& in);
  // Before each MCU: a marker met at a restart point (or anywhere when there is no restart
  // interval) is passed over and the predictors are cleared. False when the rest of the MCU row
  // is to be left as it is (a marker met without a restart interval).
  [[nodiscard]] bool restart_check(uint16_t interval) {
    return !reader_.marker_met() || restart(interval);
  }
  // The reference: decodes the next block of a component into c (64 quantised coefficients,
  // natural order), cleared first.
  void decode_block(int16_t* c, int component, const ComponentTables& tables);
  // The same for the blocks of one MCU with the bit reader's state in locals, into blocks that
  // hold zeros: block b of component component[b] goes to mcu + 64 b.
  void decode_mcu(int16_t* mcu, int blocks, const uint8_t* component,
                  const ComponentTables* const* tables);
  // The same built for BMI1, BMI2 and LZCNT, for processors that have them.
  void decode_mcu_bmi(int16_t* mcu, int blocks, const uint8_t* component,
                      const ComponentTables* const* tables);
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
  [[nodiscard]] bool restart(uint16_t interval);

  BitReader reader_;
  int16_t prediction_[4] = {};
  uint32_t mcus_ = 0;
  bool run_past_block_ = false;
  bool dc_out_of_range_ = false;
  bool row_passed_over_ = false;  // at a marker met without a restart interval
};

// The block decoders are inline: they run once per block, in the decoder's MCU loop.
namespace entropy_detail {

// The signed value of s extra bits v (s from 1 to 15): v itself when its top bit is set, else
// v - (2^s - 1); without a branch, as the sign of a coefficient cannot be foretold.
inline int extend(uint32_t v, int s) {
  const int x = static_cast<int>(v);
  return x + (((x >> (s - 1)) - 1) & (1 - (1 << s)));
}

inline void consume(BitReader::Window& s, int n) {
  s.bits <<= n;
  s.count -= n;
}

// The symbol of the next code; w gets the top 16 bits of the window, length the code's length.
inline int decode_symbol(BitReader& r, BitReader::Window& s, const std::vector<uint16_t>& lut,
                         int lookahead, uint32_t& w, int& length) {
  r.refill(s);
  w = static_cast<uint32_t>(s.bits >> 48);
  uint16_t e = lut[w >> (16 - lookahead)];
  if (e & 0x8000)
    e = lut[(size_t{1} << lookahead) + (e & 0x3FF) * (size_t{1} << (16 - lookahead)) +
            (w & ((1u << (16 - lookahead)) - 1))];
  length = e >> 8;
  return e & 0xFF;
}

// The value of size bits after a code of length bits; consumes both.
inline int value_after(BitReader::Window& s, uint32_t w, int length, int size) {
  int t = length + size;
  uint32_t v = t <= 16 ? (w >> (16 - t)) & ((1u << size) - 1)
                       : (static_cast<uint32_t>(s.bits >> 32) >> (32 - t)) & ((1u << size) - 1);
  consume(s, t);
  return extend(v, size);
}

// The next size bits of the window as a signed value (size 1 to 15); consumes them.
inline int take_value(BitReader::Window& s, int size) {
  const uint32_t v = static_cast<uint32_t>(s.bits >> (64 - size));
  consume(s, size);
  return extend(v, size);
}

// The DC difference of the next code and its extra bits, straight from the window.
inline int decode_dc(BitReader& r, BitReader::Window& s, const std::vector<uint16_t>& lut) {
  r.refill(s);
  uint16_t e = lut[s.bits >> (64 - kDcLookahead)];
  if (e & 0x8000) {
    const uint32_t w = static_cast<uint32_t>(s.bits >> 48);
    e = lut[(size_t{1} << kDcLookahead) + (e & 0x3FF) * (size_t{1} << (16 - kDcLookahead)) +
            (w & ((1u << (16 - kDcLookahead)) - 1))];
  }
  consume(s, e >> 8);
  const int size = e & 0xFF;
  return size == 0 || size > 15 ? 0 : take_value(s, size);  // sizes above 11: corrupt tables
}

// One block into c (which holds zeros) with the window in locals, the AC codes through the
// one-lookup table where it can decide. run_past_block is set where a corrupt run ends the block.
inline void decode_block_fast(BitReader& r, BitReader::Window& s, int16_t* c, int16_t& prediction,
                              const ComponentTables& k, bool& run_past_block) {
  prediction = static_cast<int16_t>(prediction + decode_dc(r, s, k.dc_lookup));
  c[0] = prediction;
  for (int i = 1; i < 64;) {
    r.refill(s);
    const uint32_t f = k.fast_ac.entry[s.bits >> (64 - kFastAcBits)];
    int run, size;
    uint32_t v;
    if (f != 0) {
      const int total = f & 31;
      size = (f >> 6) & 15, run = static_cast<int>(f >> 10);
      v = static_cast<uint32_t>(s.bits >> (64 - total)) & ((1u << size) - 1);
      // The shift takes the entry's low six bits as they are (no mask between the lookup and the
      // next one, where a processor's shift masks its count itself).
      s.bits <<= f & 63;
      s.count -= total;
    } else {
      uint32_t w;
      int length;
      const int rs = decode_symbol(r, s, k.ac_lookup, kAcLookahead, w, length);
      consume(s, length);
      run = rs >> 4, size = rs & 15;
      if (size == 0 && run != 0) run = 15;  // any run without a value: sixteen zeros
      v = size == 0 ? 0u : static_cast<uint32_t>(s.bits >> (64 - size));
      consume(s, size);
    }
    if (size == 0) {
      if (run == 0) break;
      i += 16;
      continue;
    }
    i += run;
    if (i > 63) {  // a corrupt run: the block ends
      run_past_block = true;
      break;
    }
    c[kZigzag[i++]] = static_cast<int16_t>(extend(v, size));
  }
}

// The reference: one block into c (which holds zeros) with the window in locals, code by code
// through the two-level lookups. run_past_block is set where a corrupt run ends the block.
inline void decode_block_reference(BitReader& r, BitReader::Window& s, int16_t* c,
                                   int16_t& prediction, const ComponentTables& k,
                                   bool& run_past_block) {
  uint32_t w;
  int length;
  const int size = decode_symbol(r, s, k.dc_lookup, kDcLookahead, w, length);
  int diff = 0;
  if (size == 0 || size > 15) {  // sizes above 11 come only from corrupt tables
    consume(s, length);
  } else {
    diff = value_after(s, w, length, size);
  }
  prediction = static_cast<int16_t>(prediction + diff);
  c[0] = prediction;
  for (int i = 1; i < 64;) {
    const int rs = decode_symbol(r, s, k.ac_lookup, kAcLookahead, w, length);
    const int run = rs >> 4, ac_size = rs & 15;
    if (rs == 0) {
      consume(s, length);
      break;
    }
    if (ac_size == 0) {
      consume(s, length);
      i += 16;
      continue;
    }
    const int v = value_after(s, w, length, ac_size);
    i += run;
    if (i > 63) {  // a corrupt run: the block ends
      run_past_block = true;
      break;
    }
    c[kZigzag[i++]] = static_cast<int16_t>(v);
  }
}

}  // namespace entropy_detail

inline void ScanDecoder::decode_mcu(int16_t* mcu, int blocks, const uint8_t* component,
                                    const ComponentTables* const* tables) {
  BitReader::Window s = reader_.take();
  for (int b = 0; b < blocks; ++b)
    entropy_detail::decode_block_fast(reader_, s, mcu + 64 * b, prediction_[component[b]],
                                      *tables[b], run_past_block_);
  reader_.give(s);
}

inline void ScanDecoder::decode_block(int16_t* c, int component, const ComponentTables& k) {
  std::memset(c, 0, 64 * sizeof(int16_t));
  BitReader::Window s = reader_.take();
  entropy_detail::decode_block_reference(reader_, s, c, prediction_[component], k, run_past_block_);
  reader_.give(s);
}
