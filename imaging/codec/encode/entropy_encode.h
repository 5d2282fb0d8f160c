// Huffman coding of quantised blocks and the bit writer with JPEG byte stuffing and markers.
// In: quantised blocks in zig-zag order and the Huffman codes. Out: coded bytes where the bit
// writer points. State: the bit writer's pending bits; the caller keeps the DC predictions.
#pragma once

#include <cstdint>

#include "imaging/codec/common/table_helpers.h"

// Bits go in from the most significant end; each completed 0xFF byte is followed by 0x00.
struct BitWriter {
  uint64_t acc = 0;  // pending bits in the low `count` bits
  int count = 0;
  uint8_t* out = nullptr;  // where completed bytes go

  inline void put(uint32_t bits, int n) {
    acc = (acc << n) | bits;
    count += n;
    if (count >= 32) emit32();
  }
  // Completes the bytes that are whole; the partial byte stays pending.
  void drain();
  // Ends the data: the partial byte with its low bits 0.
  void flush_zero_padded();
  // Fills a partial byte with 1 bits and writes the marker FF code unstuffed.
  void marker(uint8_t code);

 private:
  void emit32();
  inline void emit(uint8_t b) {
    *out++ = b;
    if (b == 0xFF) *out++ = 0;
  }
};

// Codes one block (quantised, zig-zag order) and updates the DC prediction.
void encode_block(BitWriter& w, const int16_t* block, int16_t& prediction, const HuffmanCodes& dc,
                  const HuffmanCodes& ac);

// Bytes one block can take at most, stuffing included, with room to spare.
inline constexpr int kBlockMargin = 512;
