// LZW streams made in memory, for tests and fuzz targets of the LZW coder and its formats.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/formats/lzw.h"

// Collects an encoder's bytes; chunks records the size of each hand-over.
class VectorSink final : public LzwChunkSink {
 public:
  Status put(const uint8_t* bytes, size_t n) override {
    chunks.push_back(n);
    data.insert(data.end(), bytes, bytes + n);
    return st::ok;
  }
  std::vector<uint8_t> data;
  std::vector<size_t> chunks;
};

// The encoder's stream of pixels, or an empty one when the encoder fails.
inline std::vector<uint8_t> lzw_stream(const LzwFlavour& flavour, const uint8_t* pixels, size_t n,
                                       size_t chunk = 255) {
  VectorSink sink;
  LzwEncoder encoder(flavour, sink, chunk);
  if (encoder.start() != st::ok || encoder.encode(pixels, n) != st::ok ||
      encoder.finish() != st::ok)
    return {};
  return sink.data;
}

// The encoder's stream of a whole strip or picture of bytes.
inline std::vector<uint8_t> lzw_strip(const LzwFlavour& flavour, const std::vector<uint8_t>& rows) {
  return lzw_stream(flavour, rows.data(), rows.size());
}

// A stream as some writers make it: once the table is full they go on without a clear code, the
// codes at 12 bits adding no strings, and send the clear code only after late more codes (never
// with SIZE_MAX). Its codes are found by a plain search of the table (no hashing), so it shares
// nothing with LzwEncoder.
inline std::vector<uint8_t> lzw_stream_clearing_late(const LzwFlavour& f, const uint8_t* pixels,
                                                     size_t n, size_t late = SIZE_MAX) {
  const uint32_t clear = 1u << f.root_bits;
  const uint32_t early = f.early_change ? 1 : 0;
  std::vector<int32_t> child(size_t{kLzwTableSize} << f.root_bits, -1);  // (code, value) -> code
  uint32_t next = clear + 2;
  int width = f.root_bits + 1;
  size_t after_full = 0;
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t code) {
    if (f.order == LzwBitOrder::lsb_first) {
      acc |= uint64_t{code} << bits;
      for (bits += width; bits >= 8; bits -= 8, acc >>= 8) out.push_back(uint8_t(acc));
    } else {
      acc = (acc << width) | code;
      for (bits += width; bits >= 8; bits -= 8) out.push_back(uint8_t(acc >> (bits - 8)));
    }
  };
  put(clear);
  int64_t s = -1;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = pixels[i] & (clear - 1);
    if (s < 0) {
      s = p;
      continue;
    }
    const size_t slot = (size_t(s) << f.root_bits) | p;
    if (child[slot] >= 0) {
      s = child[slot];
      continue;
    }
    put(uint32_t(s));
    if (next < kLzwTableSize) {
      // The decoder makes this string when it reads the next code, and widens its codes then.
      if (next + early >= (1u << width) && width < kLzwMaxBits) ++width;
      child[slot] = int32_t(next++);
    } else if (++after_full >= late) {
      put(clear);
      std::fill(child.begin(), child.end(), -1);
      next = clear + 2;
      width = f.root_bits + 1;
      after_full = 0;
    }
    s = p;
  }
  if (s >= 0) put(uint32_t(s));
  put(clear + 1);
  if (bits > 0) out.push_back(uint8_t(f.order == LzwBitOrder::lsb_first ? acc : acc << (8 - bits)));
  return out;
}
