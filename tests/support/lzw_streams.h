// LZW streams made in memory, for tests and fuzz targets of the LZW coder and its formats.
#pragma once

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
