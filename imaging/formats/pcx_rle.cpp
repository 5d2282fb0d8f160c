#include "imaging/formats/pcx_rle.h"

#include <algorithm>
#include <cstring>

void PcxRunDecoder::start(platform::File& file, uint64_t limit) {
  // Without a buffer the decoder reads the file byte by byte: slower, the same result.
  static_cast<void>(in_.start(file, 16384, 1, true));
  left_ = limit;
  remaining_ = 0;
  value_ = 0;
}

bool PcxRunDecoder::next(uint8_t& b) {
  if (left_ == 0 || !in_.next(b)) return false;
  --left_;
  return true;
}

size_t PcxRunDecoder::decode(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (remaining_ > 0) {
      size_t k = std::min<size_t>(remaining_, n - done);
      std::memset(out + done, value_, k);
      done += k;
      remaining_ -= static_cast<uint32_t>(k);
      continue;
    }
    const size_t taken = decode_buffered(out, n, done);
    if (done == n) break;
    if (taken > 0) continue;
    // The buffer is empty, or holds only the first byte of a run: a byte at a time.
    uint8_t b;
    if (!next(b)) break;
    if (b < 0xC0) {
      out[done++] = b;
      continue;
    }
    if (!next(value_)) break;
    remaining_ = b & 0x3Fu;
  }
  return done;
}

// Literal bytes and whole runs straight from the input buffer, until out holds n bytes or the
// buffered bytes end; returns the coded bytes taken.
size_t PcxRunDecoder::decode_buffered(uint8_t* out, size_t n, size_t& done) {
  size_t available = 0;
  const uint8_t* in = in_.peek(available);
  available = static_cast<size_t>(std::min<uint64_t>(available, left_));
  size_t i = 0;
  while (done < n && i < available) {
    const uint8_t b = in[i];
    if (b < 0xC0) {
      out[done++] = b;
      ++i;
      continue;
    }
    if (i + 1 == available) break;
    value_ = in[i + 1];
    i += 2;
    const uint32_t run = b & 0x3Fu;
    const size_t k = std::min<size_t>(run, n - done);
    std::memset(out + done, value_, k);
    done += k;
    remaining_ = run - static_cast<uint32_t>(k);
  }
  in_.advance(i);
  left_ -= i;
  return i;
}

size_t pcx_encode_line(const uint8_t* line, size_t n, uint8_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    const uint8_t v = line[i];
    size_t run = 1;
    while (i + run < n && run < kPcxLongestRun && line[i + run] == v) ++run;
    // A lone 0xC5 becomes 0xC1 0xC5, since by itself it would read as a run mark.
    if (run > 1 || v >= 0xC0) out[o++] = static_cast<uint8_t>(0xC0 | run);
    out[o++] = v;
    i += run;
  }
  return o;
}
