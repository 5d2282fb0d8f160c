// The LZW decoder on arbitrary streams of every flavour, fed and drained in pieces of varying
// size; and the encoder's output of the same bytes (for the roots it codes), which must decode
// back to them.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "imaging/formats/lzw.h"
#include "tests/support/lzw_streams.h"

namespace {

// Decodes all of data (in pieces of in_step bytes, out_step values) up to limit values.
std::vector<uint8_t> decode(const LzwFlavour& f, const uint8_t* data, size_t size, size_t in_step,
                            size_t out_step, size_t limit, Status& status, bool& ended) {
  static LzwDecoder decoder;
  std::vector<uint8_t> out;
  out.reserve(limit);
  out.resize(limit);
  size_t at = 0, made = 0;
  status = decoder.start(f);
  while (status == st::ok && !decoder.ended() && made < limit) {
    size_t used, produced;
    status = decoder.decode(data + at, std::min(in_step, size - at), used, out.data() + made,
                            std::min(out_step, limit - made), produced);
    at += used;
    made += produced;
    if (used == 0 && produced == 0) break;
  }
  out.resize(made);
  ended = decoder.ended();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // GIF roots of 2 to 11 bits: the encoder codes those up to 8.
  const LzwFlavour flavours[] = {gif_lzw(2 + data[0] % 10), kTiffLzw, kOldTiffLzw};
  const LzwFlavour& f = flavours[(data[0] >> 3) % 3];
  const size_t in_step = 1 + data[1] % 64, out_step = 1 + data[2] * 37 % 5000;
  const size_t chunk = 1 + data[0] % 255;
  data += 3;
  size -= 3;
  Status status;
  bool ended;
  const size_t limit = 1 << 20;
  std::vector<uint8_t> out = decode(f, data, size, in_step, out_step, limit, status, ended);
  if (out.size() > lzw_output_bound(size, f.root_bits)) std::abort();
  // The same stream decoded whole gives the same values.
  Status whole_status;
  if (decode(f, data, size, size + 1, limit, limit, whole_status, ended) != out) std::abort();
  // The input's bytes as pixel values survive the encoder and decoder.
  if (f.root_bits > 8) return 0;
  std::vector<uint8_t> pixels(data, data + size);
  for (auto& p : pixels) p &= static_cast<uint8_t>((1u << f.root_bits) - 1);
  const std::vector<uint8_t> stream = lzw_stream(f, pixels.data(), pixels.size(), chunk);
  if (stream.empty()) std::abort();
  Status back_status;
  std::vector<uint8_t> back = decode(f, stream.data(), stream.size(), in_step, out_step,
                                     pixels.size() + 1, back_status, ended);
  if (back != pixels || back_status != st::ok || !ended) std::abort();
  return 0;
}
