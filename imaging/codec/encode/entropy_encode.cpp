#include "imaging/codec/encode/entropy_encode.h"

#include <array>

namespace {

// __builtin_clz(0) is undefined, so zero gets length 0 here.
inline int bit_length(unsigned v) {
  return v ? 32 - __builtin_clz(v) : 0;
}

// Each coefficient value from -2048 to 2047, at value + 2048: its extra bits (value - 1 when
// negative, cut to its size) << 4 | its size. Quantised coefficients of 8-bit samples lie within;
// the coder works out others as they come.
constexpr int kValueBias = 2048;
constexpr std::array<uint32_t, 2 * kValueBias> make_value_table() {
  std::array<uint32_t, 2 * kValueBias> t{};
  for (int v = -kValueBias; v < kValueBias; ++v) {
    const unsigned magnitude = static_cast<unsigned>(v < 0 ? -v : v);
    unsigned size = 0;
    while ((magnitude >> size) != 0) ++size;
    const unsigned bits = static_cast<unsigned>(v < 0 ? v - 1 : v) & ((1u << size) - 1);
    t[static_cast<size_t>(v + kValueBias)] = bits << 4 | size;
  }
  return t;
}
constexpr std::array<uint32_t, 2 * kValueBias> kValues = make_value_table();

// The category of a DC difference and its extra bits (diff - 1 when negative).
struct DcValue {
  int category;
  unsigned bits;
};
// For -5 the magnitude 5 gives category 3, and -6 & 7 leaves the bits 010. Zero has category 0 and
// an empty mask, so it adds no bits.
inline DcValue dc_value(int16_t diff) {
  const int magnitude = diff < 0 ? -diff : diff;
  const int category = magnitude >= 2048 ? 12 : bit_length(static_cast<unsigned>(magnitude));
  return {category, static_cast<unsigned>(diff < 0 ? diff - 1 : diff) & ((1u << category) - 1)};
}

// One block from its non-zero mask: the runs of zeros are the distances between set bits.
template <bool Stuff>
inline void code_block(bit_output::Bits<Stuff>& w, const int16_t* block, uint64_t nonzero,
                       int16_t& prediction, const PackedCodes& dc, const PackedCodes& ac) {
  const int16_t diff = static_cast<int16_t>(block[0] - prediction);
  prediction = block[0];
  // The table's sizes are the DC categories too (12 for -2048).
  const DcValue d = static_cast<unsigned>(diff + kValueBias) < 2 * kValueBias
                        ? DcValue{static_cast<int>(kValues[diff + kValueBias] & 15),
                                  kValues[diff + kValueBias] >> 4}
                        : dc_value(diff);
  const uint32_t de = dc.entry[d.category];
  w.put((uint64_t{de >> 8} << d.category) | d.bits, static_cast<int>(de & 0xFF) + d.category);

  const uint32_t zrl = ac.entry[0xF0];
  uint64_t m = nonzero & ~uint64_t{1};
  int last = 0;
  while (m) {
    const int k = __builtin_ctzll(m);
    m &= m - 1;
    int gap = k - last;  // the run of zeros before k, plus 1
    last = k;
    if (gap > 16) [[unlikely]]
      for (; gap > 16; gap -= 16) w.put(zrl >> 8, static_cast<int>(zrl & 0xFF));
    const int v = block[k];
    if (static_cast<unsigned>(v + kValueBias) < 2 * kValueBias) [[likely]] {
      const uint32_t t = kValues[static_cast<unsigned>(v + kValueBias)];
      const uint64_t e = ac.with_bits[static_cast<unsigned>(gap << 4) | (t & 15)];
      uint64_t word = (e >> 8) | (t >> 4);
      int n = static_cast<int>(e & 0xFF);
      // The next coefficient joins it in one put when it needs no run of sixteen zeros and its
      // value is in the table (the two take at most 2 x 28 bits).
      if (m) {
        const int next = __builtin_ctzll(m);
        const int next_gap = next - last;
        const int u = block[next];
        if (next_gap <= 16 && static_cast<unsigned>(u + kValueBias) < 2 * kValueBias) {
          m &= m - 1;
          last = next;
          const uint32_t t2 = kValues[static_cast<unsigned>(u + kValueBias)];
          const uint64_t e2 = ac.with_bits[static_cast<unsigned>(next_gap << 4) | (t2 & 15)];
          const int n2 = static_cast<int>(e2 & 0xFF);
          word = (word << n2) | (e2 >> 8) | (t2 >> 4);
          n += n2;
        }
      }
      w.put(word, n);
      continue;
    }
    const int sign = v >> 31;  // -1 for a negative value
    const unsigned magnitude = static_cast<unsigned>((v ^ sign) - sign);
    const int size = 32 - __builtin_clz(magnitude);
    const unsigned bits = static_cast<unsigned>(v + sign) & ((1u << size) - 1);  // v - 1 if < 0
    const uint32_t e = ac.entry[((gap - 1) << 4) | size];
    w.put((uint64_t{e >> 8} << size) | bits, static_cast<int>(e & 0xFF) + size);
  }
  if (!(nonzero >> 63)) w.put(ac.entry[0] >> 8, static_cast<int>(ac.entry[0] & 0xFF));
}

template <bool Stuff>
void code_mcus(BitWriter& writer, const int16_t* blocks, const uint64_t* nonzero, int mcus,
               const McuCoding& c, int16_t* predictions) {
  // A local copy can live in registers; through the reference, a uint8_t store might alias the
  // writer's fields and force reloads.
  bit_output::Bits<Stuff> w{writer.acc, writer.free, writer.out};
  for (int m = 0; m < mcus; ++m)
    for (int b = 0; b < c.blocks; ++b, blocks += 64, ++nonzero)
      code_block(w, blocks, *nonzero, predictions[c.component[b]], *c.dc[b], *c.ac[b]);
  writer.acc = w.acc, writer.free = w.free, writer.out = w.out;
}

// One byte out of the writer's buffer (stuffed).
inline uint8_t* emit_byte(uint8_t* out, uint8_t b) {
  *out++ = b;
  if (b == 0xFF) *out++ = 0;
  return out;
}

}  // namespace

void pack_codes(const HuffmanCodes& codes, PackedCodes& out) {
  for (int s = 0; s < 256; ++s) {
    out.entry[s] = uint32_t{codes.code[s]} << 8 | codes.length[s];
    const int size = s & 15;
    out.with_bits[16 + s] =
        (uint64_t{codes.code[s]} << size) << 8 | static_cast<uint64_t>(codes.length[s] + size);
  }
}

void encode_mcus(BitWriter& w, const int16_t* blocks, const uint64_t* nonzero, int mcus,
                 const McuCoding& coding, int16_t* predictions) {
  code_mcus<true>(w, blocks, nonzero, mcus, coding, predictions);
}

void encode_mcus_unstuffed(BitWriter& w, const int16_t* blocks, const uint64_t* nonzero, int mcus,
                           const McuCoding& coding, int16_t* predictions) {
  code_mcus<false>(w, blocks, nonzero, mcus, coding, predictions);
}

// The coder with everything it calls inlined and compiled for the bit manipulation instructions
// (the out-of-line copies of what it calls stay as they are, for every processor).
#if defined(__x86_64__)
#define SQZ4_BIT_MANIPULATION __attribute__((target("bmi,bmi2,lzcnt"), flatten))
#else
#define SQZ4_BIT_MANIPULATION
#endif

// Off x86-64 the attribute is empty and this is the same code as encode_mcus.
SQZ4_BIT_MANIPULATION void encode_mcus_bmi(BitWriter& w, const int16_t* blocks,
                                           const uint64_t* nonzero, int mcus,
                                           const McuCoding& coding, int16_t* predictions) {
  code_mcus<true>(w, blocks, nonzero, mcus, coding, predictions);
}

SQZ4_BIT_MANIPULATION void encode_mcus_unstuffed_bmi(BitWriter& w, const int16_t* blocks,
                                                     const uint64_t* nonzero, int mcus,
                                                     const McuCoding& coding,
                                                     int16_t* predictions) {
  code_mcus<false>(w, blocks, nonzero, mcus, coding, predictions);
}

// With 19 bits pending, two bytes go out from shifts 11 and 3; 3 bits stay at the bottom of acc
// and free becomes 61.
void BitWriter::drain() {
  int pending = 64 - free;
  for (; pending >= 8; pending -= 8)
    out = emit_byte(out, static_cast<uint8_t>(acc >> (pending - 8)));
  free = 64 - pending;
}

// Resetting free loses the number of padding bits, so the exact bit length that append_bits needs
// has to be taken before this call.
void BitWriter::flush_unstuffed() {
  int pending = 64 - free;
  for (; pending >= 8; pending -= 8) *out++ = static_cast<uint8_t>(acc >> (pending - 8));
  // The cast drops the stale bits above: pending 101 becomes the byte 10100000.
  if (pending > 0) *out++ = static_cast<uint8_t>(acc << (8 - pending));
  acc = 0;
  free = 64;
}

void BitWriter::flush_zero_padded() {
  drain();
  const int pending = 64 - free;
  if (pending > 0) out = emit_byte(out, static_cast<uint8_t>(acc << (8 - pending)));
  acc = 0;
  free = 64;
}

void BitWriter::marker(uint8_t code) {
  drain();
  const int pending = 64 - free;
  // Three pending bits are followed by five 1 bits. If the filled byte is 0xFF, the drain below
  // still stuffs it, which keeps it apart from the marker.
  if (pending > 0) put((1u << (8 - pending)) - 1, 8 - pending);
  drain();
  *out++ = 0xFF;
  *out++ = code;
}

void append_bits(BitWriter& writer, const uint8_t* bytes, uint64_t bits) {
  bit_output::Bits<true> w{writer.acc, writer.free, writer.out};
  // Eight bytes at a time: with p bits pending, their first 64 - p bits complete a word and their
  // last p bits are pending after it.
  if (w.free == 0) {
    w.out = bit_output::emit64<true>(w.out, w.acc);
    w.free = 64;
  }
  const int p = 64 - w.free;
  for (; bits >= 64; bits -= 64, bytes += 8) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    word = __builtin_bswap64(word);
    if (p == 0) {
      w.out = bit_output::emit64<true>(w.out, word);
      continue;
    }
    w.out = bit_output::emit64<true>(w.out, (w.acc << (64 - p)) | (word >> p));
    w.acc = word;
  }
  for (; bits >= 32; bits -= 32, bytes += 4) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    w.put(__builtin_bswap32(word), 32);
  }
  if (bits > 0) {
    uint32_t word = 0;
    for (uint64_t i = 0; i < (bits + 7) / 8; ++i) word |= uint32_t{bytes[i]} << (24 - 8 * i);
    w.put(word >> (32 - bits), static_cast<int>(bits));
  }
  writer.acc = w.acc, writer.free = w.free, writer.out = w.out;
}

void encode_block(BitWriter& w, const int16_t* block, int16_t& prediction, const HuffmanCodes& dc,
                  const HuffmanCodes& ac) {
  const DcValue d = dc_value(static_cast<int16_t>(block[0] - prediction));
  prediction = block[0];
  w.put((uint32_t{dc.code[d.category]} << d.category) | d.bits, dc.length[d.category] + d.category);

  int run = 0;
  for (int k = 1; k < 64; ++k) {
    int v = block[k];
    if (v == 0) {
      ++run;
      continue;
    }
    // Long runs are split only once a non-zero coefficient turns up, so trailing zeros cost just
    // the end-of-block code.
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
