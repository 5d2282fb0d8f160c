#include "imaging/codec/encode/entropy_encode.h"

namespace {

inline int bit_length(unsigned v) {
  return v ? 32 - __builtin_clz(v) : 0;
}

}  // namespace

void BitWriter::emit32() {
  uint32_t w = static_cast<uint32_t>(acc >> (count - 32));
  count -= 32;
  // Without a 0xFF byte (a zero byte of ~w) the four bytes go out at once.
  const uint32_t inverted = ~w;
  if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
    out[0] = static_cast<uint8_t>(w >> 24);
    out[1] = static_cast<uint8_t>(w >> 16);
    out[2] = static_cast<uint8_t>(w >> 8);
    out[3] = static_cast<uint8_t>(w);
    out += 4;
    return;
  }
  emit(static_cast<uint8_t>(w >> 24));
  emit(static_cast<uint8_t>(w >> 16));
  emit(static_cast<uint8_t>(w >> 8));
  emit(static_cast<uint8_t>(w));
}

void BitWriter::drain() {
  while (count >= 8) {
    count -= 8;
    emit(static_cast<uint8_t>(acc >> count));
  }
}

void BitWriter::flush_zero_padded() {
  drain();
  if (count > 0) {
    emit(static_cast<uint8_t>((acc << (8 - count)) & 0xFF));
    count = 0;
  }
}

void BitWriter::marker(uint8_t code) {
  drain();
  if (count > 0) put((1u << (8 - count)) - 1, 8 - count);
  drain();
  *out++ = 0xFF;
  *out++ = code;
}

void encode_block(BitWriter& w, const int16_t* block, int16_t& prediction, const HuffmanCodes& dc,
                  const HuffmanCodes& ac) {
  int16_t diff = static_cast<int16_t>(block[0] - prediction);
  prediction = block[0];
  int magnitude = diff < 0 ? -diff : diff;
  int category = magnitude >= 2048 ? 12 : bit_length(static_cast<unsigned>(magnitude));
  unsigned value = static_cast<unsigned>(diff < 0 ? diff - 1 : diff) & ((1u << category) - 1);
  w.put((uint32_t{dc.code[category]} << category) | value, dc.length[category] + category);

  int run = 0;
  for (int k = 1; k < 64; ++k) {
    int v = block[k];
    if (v == 0) {
      ++run;
      continue;
    }
    while (run > 15) {
      w.put(ac.code[0xF0], ac.length[0xF0]);
      run -= 16;
    }
    int mag = v < 0 ? -v : v;
    int size = bit_length(static_cast<unsigned>(mag));
    unsigned bits = static_cast<unsigned>(v < 0 ? v - 1 : v) & ((1u << size) - 1);
    int symbol = (run << 4) | size;
    w.put((uint32_t{ac.code[symbol]} << size) | bits, ac.length[symbol] + size);
    run = 0;
  }
  if (block[63] == 0) w.put(ac.code[0], ac.length[0]);
}
