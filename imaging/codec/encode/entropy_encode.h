// Huffman coding of quantised blocks and the bit writer with JPEG byte stuffing and markers.
// In: quantised blocks in zig-zag order (with their non-zero masks for the MCU coder) and the
// Huffman codes. Out: coded bytes where the bit writer points. State: the bit writer's pending
// bits; the caller keeps the DC predictions.
//
// Two coders give the same bits: encode_block, the reference, walks the 64 coefficients of one
// block; encode_mcus codes whole MCUs from the non-zero masks with the bit buffer in locals.
#pragma once

#include <cstdint>
#include <cstring>

#include "imaging/codec/common/table_helpers.h"

// Bits go in from the most significant end, 64 at a time; with byte stuffing on, each 0xFF byte
// written is followed by 0x00 (the writer of a stripe's private buffer leaves stuffing to the
// splice).
struct BitWriter {
  uint64_t acc = 0;  // pending bits: the low 64 - free bits (bits above them are stale)
  int free = 64;
  uint8_t* out = nullptr;  // where completed bytes go

  // n bits of bits (n up to 32; bits below 2^n).
  inline void put(uint64_t bits, int n);
  // Ends the data: the whole bytes and the partial byte with its low bits 0.
  void flush_zero_padded();
  // Fills a partial byte with 1 bits and writes the marker FF code unstuffed.
  void marker(uint8_t code);
  // The pending bits that form whole bytes go out; fewer than 8 stay.
  void drain();
  // Ends a stripe's piece: the pending bits out unstuffed, the last byte zero-padded.
  void flush_unstuffed();
  // Bits pending.
  int pending() const { return 64 - free; }
};

// A Huffman table in the coders' form: code << 8 | length, per symbol; and for the AC symbols,
// at (run + 1) << 4 | size, the code shifted left by its size, << 8 | its length plus the size,
// so that a coefficient's extra bits go in below its code without a shift of their own.
struct PackedCodes {
  uint32_t entry[256] = {};
  uint64_t with_bits[16 + 256] = {};
};
void pack_codes(const HuffmanCodes& codes, PackedCodes& out);

// The tables and the DC prediction slot of each block of an MCU, in MCU block order.
struct McuCoding {
  int blocks = 0;  // 1 to 6
  uint8_t component[6] = {};
  const PackedCodes* dc[6] = {};
  const PackedCodes* ac[6] = {};
};

// Codes mcus MCUs of quantised blocks (zig-zag order) that follow one another from blocks, with
// nonzero[i] the mask of block i (bit k set when position k is not 0), updating the predictions
// (one per component). The writer's buffer must hold kBlockMargin bytes per block.
void encode_mcus(BitWriter& w, const int16_t* blocks, const uint64_t* nonzero, int mcus,
                 const McuCoding& coding, int16_t* predictions);
// The same into a stripe's private buffer: no byte stuffing.
void encode_mcus_unstuffed(BitWriter& w, const int16_t* blocks, const uint64_t* nonzero, int mcus,
                           const McuCoding& coding, int16_t* predictions);
// Both built for BMI1, BMI2 and LZCNT, for processors that have them (cpu_has_bit_manipulation):
// the same bits.
void encode_mcus_bmi(BitWriter& w, const int16_t* blocks, const uint64_t* nonzero, int mcus,
                     const McuCoding& coding, int16_t* predictions);
void encode_mcus_unstuffed_bmi(BitWriter& w, const int16_t* blocks, const uint64_t* nonzero,
                               int mcus, const McuCoding& coding, int16_t* predictions);

// Puts the first bits bits of bytes (most significant bit first, unstuffed) through the writer,
// which stuffs them. Its buffer must hold twice the bytes and 16 more.
void append_bits(BitWriter& w, const uint8_t* bytes, uint64_t bits);

// The reference: codes one block (quantised, zig-zag order) and updates the DC prediction.
void encode_block(BitWriter& w, const int16_t* block, int16_t& prediction, const HuffmanCodes& dc,
                  const HuffmanCodes& ac);

// Bytes one block can take at most, stuffing included, with room to spare.
inline constexpr int kBlockMargin = 512;

// ---- inline parts ----

namespace bit_output {

// True when a byte of w is 0xFF (a zero byte of ~w).
inline bool has_ff_byte(uint64_t w) {
  return ((~w - 0x0101010101010101u) & w & 0x8080808080808080u) != 0;
}

// The eight bytes of w, most significant first; Stuff: each 0xFF followed by 0x00.
template <bool Stuff>
inline uint8_t* emit64(uint8_t* out, uint64_t w) {
  if (Stuff && has_ff_byte(w)) {
    for (int shift = 56; shift >= 0; shift -= 8) {
      const uint8_t b = static_cast<uint8_t>(w >> shift);
      *out++ = b;
      if (b == 0xFF) *out++ = 0;
    }
    return out;
  }
  const uint64_t big = __builtin_bswap64(w);
  std::memcpy(out, &big, 8);
  return out + 8;
}

// The bit buffer of a writer held in locals; its put takes up to 63 bits at once.
template <bool Stuff>
struct Bits {
  uint64_t acc;
  int free;
  uint8_t* out;

  inline void put(uint64_t bits, int n) {
    free -= n;
    if (free >= 0) {
      acc = (acc << n) | bits;
      return;
    }
    // The top bits complete the buffer; the rest start the next one.
    const int fit = free + n;
    acc = (acc << fit) | (bits >> -free);
    out = emit64<Stuff>(out, acc);
    free += 64;
    acc = bits;
  }
};

}  // namespace bit_output

inline void BitWriter::put(uint64_t bits, int n) {
  bit_output::Bits<true> b{acc, free, out};
  b.put(bits, n);
  acc = b.acc, free = b.free, out = b.out;
}
