/*
 * Expands four run-length codings piece by piece: each decoder keeps the unfinished part of a
 * packet, run or row position in its members, so a caller may stop when its output is full and
 * call again. The TGA, PCX and BMP decoders pull coded bytes from a file and need their start
 * method called first; PackBits works on memory the caller hands in. TGA and BMP decoders also
 * give marks from which another decoder can go on. Data that ends early gives a short count or,
 * for BMP, pixels of index 0.
 */
#include "imaging/formats/run_length.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/allocate.h"

// ---- TGA ----

bool TgaRunDecoder::start(platform::File& file, uint32_t bytes_per_pixel) {
  // Clamped to the 32 bytes of pixel_, which next_packet fills; a size of 0 makes decode and
  // skip_pixels return 0.
  pixel_bytes_ = bytes_per_pixel > sizeof pixel_ ? sizeof pixel_ : bytes_per_pixel;
  remaining_ = 0;
  pixel_pos_ = 0;
  ready_ = in_.start(file, 8192, 128, true);
  return ready_;
}

void TgaRunDecoder::end() {
  in_.end();
  ready_ = false;
}

// Reads the next packet's header, and the pixel of a run; false when the file ends first.
bool TgaRunDecoder::next_packet() {
  // Taken before the header is read, so that a mark inside the packet leads back to the header.
  packet_ = in_.position();
  uint8_t h;
  if (!in_.next(h)) return false;
  // Header 0x83 is a run of 4 pixels, 0x03 four literal ones. The count is set before the run's
  // pixel is read, so decode and skip_pixels clear remaining_ on failure.
  count_ = remaining_ = (h & 0x7Fu) + 1;
  run_ = (h & 0x80) != 0;
  pixel_pos_ = 0;
  if (run_) {
    for (uint32_t i = 0; i < pixel_bytes_; ++i)
      if (!in_.next(pixel_[i])) return false;
  }
  return true;
}

size_t TgaRunDecoder::decode(uint8_t* out, size_t n) {
  if (!ready_ || pixel_bytes_ == 0) return 0;
  size_t done = 0;
  while (done < n) {
    if (remaining_ == 0) {
      if (!next_packet()) {
        // A run whose pixel is cut short delivers nothing of it.
        remaining_ = 0;
        break;
      }
    }
    if (run_) {
      out[done++] = pixel_[pixel_pos_++];
    } else {
      if (!in_.next(out[done])) break;
      ++done;
      ++pixel_pos_;
    }
    // Counts bytes, not pixels, so n may end inside a pixel and the next call goes on at
    // pixel_pos_. For a run the reset also goes back to the first byte of pixel_.
    if (pixel_pos_ == pixel_bytes_) {
      pixel_pos_ = 0;
      --remaining_;
    }
  }
  return done;
}

size_t TgaRunDecoder::skip_pixels(size_t n) {
  if (!ready_ || pixel_bytes_ == 0 || pixel_pos_ != 0) return 0;
  size_t done = 0;
  while (done < n) {
    if (remaining_ == 0 && !next_packet()) {
      remaining_ = 0;
      break;
    }
    const uint32_t k = static_cast<uint32_t>(std::min<size_t>(remaining_, n - done));
    // A run's pixel was read with its header, so only literal pixels have input to pass over.
    if (!run_) {
      const size_t passed = in_.skip(size_t{k} * pixel_bytes_);
      if (passed < size_t{k} * pixel_bytes_) {
        remaining_ = 0;
        // Only whole pixels count: 10 bytes passed at 3 bytes a pixel are 3 pixels.
        return done + passed / pixel_bytes_;
      }
    }
    remaining_ -= k;
    done += k;
  }
  return done;
}

TgaRunMark TgaRunDecoder::mark() const {
  // A finished packet needs no replay, so the mark names the next header. With 4 of 10 pixels
  // left, the mark is the current header and 6.
  if (remaining_ == 0) return {in_.position(), 0};
  return {packet_, count_ - remaining_};
}

bool TgaRunDecoder::resume(const TgaRunMark& m) {
  if (!ready_ || !in_.seek(m.packet)) return false;
  remaining_ = 0;
  pixel_pos_ = 0;
  if (m.done == 0) return true;
  // Reads the header again to restore run_, count_ and a run's pixel; the mark must leave at least
  // one pixel of the packet.
  if (!next_packet() || m.done >= count_) return false;
  if (!run_ && in_.skip(size_t{m.done} * pixel_bytes_) != size_t{m.done} * pixel_bytes_)
    return false;
  remaining_ = count_ - m.done;
  return true;
}

// ---- PCX ----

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
    // A count of 0 (byte 0xC0) uses up its value byte and puts out nothing.
    remaining_ = b & 0x3Fu;
  }
  return done;
}

// Literal bytes and whole runs straight from the input buffer, until out holds n bytes or the
// buffered bytes end; returns the coded bytes taken.
size_t PcxRunDecoder::decode_buffered(uint8_t* out, size_t n, size_t& done) {
  size_t available = 0;
  const uint8_t* in = in_.peek(available);
  // The buffer may hold bytes beyond the limit given to start; these must not be decoded.
  available = static_cast<size_t>(std::min<uint64_t>(available, left_));
  size_t i = 0;
  while (done < n && i < available) {
    const uint8_t b = in[i];
    if (b < 0xC0) {
      out[done++] = b;
      ++i;
      continue;
    }
    // The run's value is not buffered yet, so its first byte stays untaken for decode to read
    // singly.
    if (i + 1 == available) break;
    value_ = in[i + 1];
    i += 2;
    const uint32_t run = b & 0x3Fu;
    const size_t k = std::min<size_t>(run, n - done);
    std::memset(out + done, value_, k);
    done += k;
    // A run of 10 with room for 4 leaves 6, which decode puts out first in its next call.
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
    // A single byte of 0xC0 or more would read as a run header, so 0xC5 becomes 0xC1 0xC5. Seventy
    // equal bytes v become 0xFF v 0xC7 v.
    if (run > 1 || v >= 0xC0) out[o++] = static_cast<uint8_t>(0xC0 | run);
    out[o++] = v;
    i += run;
  }
  return o;
}

// ---- BMP ----

void BmpRunDecoder::start(platform::File& file, uint16_t bits, uint32_t width) {
  // Without a buffer the decoder reads the file byte by byte: slower, the same result.
  static_cast<void>(in_.start(file, 16384, 1, true));
  start_ = in_.position();
  at_file_ = nullptr;
  bits_ = bits;
  width_ = width;
  resume_x_ = rows_to_skip_ = 0;
  done_ = ended_early_ = cut_ = false;
}

bool BmpRunDecoder::start_at(const platform::File& file, int64_t data_start, uint16_t bits,
                             uint32_t width, const BmpRunMark& mark) {
  constexpr size_t kBuffer = 16384;
  if (!at_buffer_) at_buffer_ = try_make_unique<uint8_t[]>(kBuffer);
  if (!at_buffer_) return false;
  at_file_ = &file;
  data_start_ = data_start;
  at_base_ = data_start + static_cast<int64_t>(mark.offset);
  at_pos_ = at_fill_ = 0;
  bits_ = bits;
  width_ = width;
  resume_x_ = mark.resume_x;
  rows_to_skip_ = mark.rows_to_skip;
  done_ = mark.done;
  ended_early_ = mark.ended_early;
  cut_ = false;
  return true;
}

bool BmpRunDecoder::refill_at() {
  constexpr size_t kBuffer = 16384;
  // Moves past the bytes of the last fill; after start_at the fill is 0, so the first read is at
  // the mark itself.
  at_base_ += static_cast<int64_t>(at_fill_);
  const platform::File::Piece piece{at_buffer_.get(), kBuffer};
  at_fill_ = at_file_->read_at(&piece, 1, at_base_);
  at_pos_ = 0;
  return at_fill_ > 0;
}

BmpRunMark BmpRunDecoder::mark() const {
  BmpRunMark m;
  // With data at 1078, a buffer from 17462 and 10 bytes taken, the offset is 16394, whatever was
  // read ahead.
  m.offset = at_file_ ? static_cast<uint64_t>(at_base_ - data_start_) + at_pos_
                      : static_cast<uint64_t>(in_.position() - start_);
  m.resume_x = resume_x_;
  m.rows_to_skip = rows_to_skip_;
  m.done = done_;
  m.ended_early = ended_early_;
  return m;
}

void BmpRunDecoder::put(uint8_t* row, uint32_t& x, uint8_t v) {
  if (x < width_) {
    row[x++] = v;
  } else {
    cut_ = true;
  }
}

void BmpRunDecoder::run(uint8_t* row, uint32_t& x, unsigned n, uint8_t v) {
  if (bits_ == 8) {
    const uint32_t k = x < width_ ? std::min<uint32_t>(n, width_ - x) : 0;
    std::memset(row + x, v, k);
    x += k;
    if (k < n) cut_ = true;
    return;
  }
  // The high nibble comes first: n = 5 and v = 0x3A give 3, 10, 3, 10, 3.
  for (unsigned k = 0; k < n; ++k) put(row, x, k % 2 ? v & 15 : v >> 4);
}

bool BmpRunDecoder::absolute(uint8_t* row, uint32_t& x, unsigned n) {
  // Five RLE4 pixels take 3 bytes, the last low nibble unused, and then one pad byte to make two
  // words.
  const unsigned bytes = bits_ == 8 ? n : (n + 1) / 2;
  for (unsigned k = 0; k < bytes; ++k) {
    uint8_t b;
    if (!next(b)) return false;
    if (bits_ == 8) {
      put(row, x, b);
    } else {
      put(row, x, b >> 4);
      if (2 * k + 1 < n) put(row, x, b & 15);
    }
  }
  uint8_t pad;
  if (bytes % 2 && !next(pad)) return false;
  return true;
}

void BmpRunDecoder::next_row(uint8_t* row) {
  // Clearing first gives index 0 to pixels no code reaches, to rows a delta passes over and to
  // rows after the end.
  std::memset(row, 0, width_);
  if (done_) return;
  if (rows_to_skip_ > 0) {
    --rows_to_skip_;
    return;
  }
  uint32_t x = resume_x_;
  resume_x_ = 0;
  for (;;) {
    uint8_t n, v;
    if (!next(n) || !next(v)) return end_data();
    if (n > 0) {
      run(row, x, n, v);
      continue;
    }
    switch (v) {
      case 0:  // end of the row
        return;
      case 1:  // end of the bitmap
        done_ = true;
        return;
      case 2: {  // delta
        uint8_t dx, dy;
        if (!next(dx) || !next(dy)) return end_data();
        x += dx;
        // Keeps x at most width_, which run relies on for row + x: from column 90 of 100, a dx of
        // 20 stops at 100.
        if (x > width_) {
          cut_ = true;
          x = width_;
        }
        if (dy == 0) continue;
        // A dy of 3 leaves two blank rows before decoding resumes at column x; a dy of 1 leaves
        // none.
        rows_to_skip_ = dy - 1u;
        resume_x_ = x;
        return;
      }
      default:
        if (!absolute(row, x, v)) return end_data();
    }
  }
}

// ---- PackBits ----

size_t PackBitsDecoder::decode(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                               size_t out_size) {
  size_t i = 0, o = 0;
  while (o < out_size) {
    // Handled before the copies, since the input may have ended between a run's header and its
    // byte in the previous call.
    if (run_header_) {
      if (i == in_size) break;
      run_value_ = in[i++];
      run_header_ = false;
    }
    if (run_left_ > 0) {
      const size_t k = std::min(run_left_, out_size - o);
      std::memset(out + o, run_value_, k);
      o += k;
      run_left_ -= k;
      continue;
    }
    if (literal_left_ > 0) {
      const size_t k = std::min({literal_left_, in_size - i, out_size - o});
      if (k == 0) break;
      std::memcpy(out + o, in + i, k);
      o += k;
      i += k;
      literal_left_ -= k;
      continue;
    }
    if (i == in_size) break;
    const unsigned n = in[i++];
    if (n < 128) {
      literal_left_ = size_t{n} + 1;
    } else if (n > 128) {
      // Header 254 gives 3 copies; 128 matches neither branch and is passed over.
      run_left_ = 257 - n;
      run_header_ = true;  // the run starts once its byte is read
    }
  }
  consumed = i;
  return o;
}

size_t unpack_bits(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                   size_t out_size) {
  PackBitsDecoder decoder;
  const size_t produced = decoder.decode(in, in_size, consumed, out, out_size);
  // Passes over literal bytes that did not fit in out, but not beyond the input, so consumed
  // points at the next header.
  consumed += std::min(decoder.literal_left(), in_size - consumed);
  return produced;
}
