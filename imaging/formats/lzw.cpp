#include "imaging/formats/lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

bool root_ok(int root_bits) {
  return root_bits >= 2 && root_bits <= 8;
}

// The decoder takes roots up to 11 bits (the clear code, the end code and a first string still
// fit the table), of which the values of one byte are pixels.
bool decoder_root_ok(int root_bits) {
  return root_bits >= 2 && root_bits <= kLzwMaxDecoderRoot;
}

constexpr uint32_t kByteValues = 256;

}  // namespace

// Two bounds, the lesser holds: every code at the least width, each string one longer than the
// one before until the table is full; and every code of width w giving at most 2^w pixels (no
// string is longer than the table has entries), most per bit at the widest, 12 bits.
uint64_t lzw_output_bound(uint64_t input_bytes, int root_bits) {
  const uint64_t codes = input_bytes * 8 / static_cast<uint64_t>(std::max(root_bits + 1, 1));
  const uint64_t full = kLzwTableSize;
  const uint64_t by_codes =
      codes <= full ? codes * (codes + 1) / 2 : full * (full + 1) / 2 + (codes - full) * full;
  return std::min(by_codes, input_bytes * 8 * full / 12);
}

// Decoder.

Status LzwDecoder::start(const LzwFlavour& flavour) {
  flavour_ = flavour;
  accumulator_ = 0;
  bits_ = 0;
  pending_at_ = pending_end_ = 0;
  final_ = st::ok;
  ended_ = false;
  if (!decoder_root_ok(flavour.root_bits)) return stop(st::bad_file);
  clear_ = 1u << flavour.root_bits;
  for (uint32_t i = 0; i < clear_; ++i) {
    prefix_[i] = 0;
    suffix_[i] = first_[i] = static_cast<uint8_t>(i);
    length_[i] = 1;
  }
  clear_table();
  return st::ok;
}

void LzwDecoder::clear_table() {
  next_free_ = clear_ + 2;
  code_bits_ = flavour_.root_bits + 1;
  previous_ = -1;
}

Status LzwDecoder::stop(Status s) {
  final_ = s;
  pending_at_ = pending_end_ = 0;
  return s;
}

namespace {

// Copies n bytes (1 or more) from an earlier place of the same buffer, all of whose bytes lie
// before to, and no byte past them: the output past what a call produced stays as it was.
inline void copy_earlier(uint8_t* to, const uint8_t* from, size_t n) {
  if (n <= 3) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  } else if (n <= 8) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else {
    std::memcpy(to, from, n);
  }
}

}  // namespace

// Whole bytes read ahead and not used go back to the input, so that a return after a code leaves
// fewer than 8 bits.
void LzwDecoder::give_back(size_t& consumed) {
  while (bits_ >= 8 && consumed > 0) {
    bits_ -= 8;
    --consumed;
    if (flavour_.order == LzwBitOrder::msb_first) accumulator_ >>= 8;
  }
}

size_t LzwDecoder::put_string(uint32_t code, uint8_t* out, size_t room) {
  const uint32_t n = length_[code];
  // A string too long for the room is built whole in pending_, because it is produced from its
  // last value backwards.
  uint8_t* to = n <= room ? out : pending_;
  // The chain from a code to its root has exactly length_ links: every entry's prefix is an
  // older code, so the walk cannot loop.
  for (uint32_t i = n; i-- > 0;) {
    to[i] = suffix_[code];
    code = prefix_[code];
  }
  if (to == out) return n;
  pending_at_ = 0;
  pending_end_ = n;
  return drain(out, room);
}

size_t LzwDecoder::drain(uint8_t* out, size_t room) {
  const size_t n = std::min<size_t>(room, pending_end_ - pending_at_);
  std::memcpy(out, pending_ + pending_at_, n);
  pending_at_ += static_cast<uint32_t>(n);
  return n;
}

Status LzwDecoder::decode(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                          size_t out_size, size_t& produced) {
  consumed = produced = 0;
  if (final_ != st::ok || ended_) return final_;
  const uint64_t base = written_;
  bool code_read = false;
  const Status s = decode_codes(in, in_size, consumed, out, out_size, produced, code_read);
  // After a code fewer than 8 bits are left over; when the input ran out, all of it is used.
  if (code_read) give_back(consumed);
  accumulator_ &= (uint64_t{1} << bits_) - 1;
  written_ = base + produced;
  return s;
}

// A string is copied from where it last appeared in this call's output when it lies there
// whole (at_ at or past base), and made from its chain otherwise. An entry's string is the
// previous code's string as just written followed by the first value of the next one, which
// always reaches the output, so it is whole there when the previous code's string is. The state
// is kept in locals here and stored back at every return.
Status LzwDecoder::decode_codes(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                                size_t out_size, size_t& produced, bool& code_read) {
  const uint64_t base = written_;
  const uint32_t clear = clear_;
  const uint32_t end = clear + 1;
  const uint32_t early = flavour_.early_change ? 1 : 0;
  const bool msb = flavour_.order == LzwBitOrder::msb_first;
  uint64_t acc = accumulator_;
  int bits = bits_;
  int width = code_bits_;
  uint32_t next_free = next_free_;
  int32_t previous = previous_;
  uint64_t previous_at = previous_at_;
  size_t at = 0;
  size_t made = drain(out, out_size);
  const auto save = [&] {
    accumulator_ = acc;
    bits_ = bits;
    code_bits_ = width;
    next_free_ = next_free;
    previous_ = previous;
    previous_at_ = previous_at;
    consumed = at;
    produced = made;
  };
  while (made < out_size) {
    // The bits are taken 64 at a time while 8 bytes of input remain, byte by byte after that.
    if (bits < width) {
      if (in_size - at >= 8) {
        const int take = (63 - bits) >> 3;
        uint64_t v;
        std::memcpy(&v, in + at, 8);
        // The first byte most significant (msb) or least significant.
        if (msb == (std::endian::native == std::endian::little)) v = __builtin_bswap64(v);
        if (msb) {
          acc = (acc << (8 * take)) | (v >> (64 - 8 * take));
        } else {
          acc |= v << bits;  // the bits past the bytes taken are those bytes' own
        }
        at += static_cast<size_t>(take);
        bits += 8 * take;
      } else {
        while (bits < width) {
          if (at == in_size) {
            code_read = false;
            save();
            return st::ok;
          }
          const uint64_t b = in[at++];
          acc = msb ? (acc << 8) | b : acc | (b << bits);
          bits += 8;
        }
      }
    }
    bits -= width;
    const uint64_t mask = (uint64_t{1} << width) - 1;
    uint32_t code;
    if (msb) {
      code = static_cast<uint32_t>((acc >> bits) & mask);
    } else {
      code = static_cast<uint32_t>(acc & mask);
      acc >>= width;
    }
    code_read = true;
    if (code == clear) {
      next_free = clear + 2;
      width = flavour_.root_bits + 1;
      previous = -1;
      continue;
    }
    if (code == end) {
      ended_ = true;
      save();
      return stop(st::ok);
    }
    // A root beyond a byte is no pixel value.
    if (code < clear && code >= kByteValues) {
      save();
      return stop(st::bad_file);
    }
    const uint64_t here = base + made;
    if (previous < 0) {
      if (code >= clear) {  // the first code after a clear is a root
        save();
        return stop(st::bad_file);
      }
      out[made++] = static_cast<uint8_t>(code);
      previous = static_cast<int32_t>(code);
      previous_at = here;
      continue;
    }
    if (code > next_free || code >= kLzwTableSize) {
      save();
      return stop(st::bad_file);
    }
    if (next_free < kLzwTableSize) {
      // A new string: the previous one and the first value of this one (of the previous one
      // when the code is the entry being made).
      const uint32_t p = static_cast<uint32_t>(previous);
      prefix_[next_free] = static_cast<uint16_t>(p);
      suffix_[next_free] = code < next_free ? first_[code] : first_[p];
      first_[next_free] = first_[p];
      length_[next_free] = static_cast<uint16_t>(length_[p] + 1);
      at_[next_free] = previous_at;
      ++next_free;
      if (next_free + early >= (1u << width) && width < kLzwMaxBits) ++width;
    }
    // A full table takes no more strings: the codes stay at 12 bits until a clear code comes,
    // as libtiff, giflib and Pillow read such streams.
    const size_t room = out_size - made;
    const size_t n = length_[code];
    uint8_t* to = out + made;
    if (code < clear) {
      *to = static_cast<uint8_t>(code);
      ++made;
    } else if (at_[code] >= base && n <= room) {
      // All but the last value lie before here (for the entry just made, the previous string
      // ends right there); the last value is the entry's suffix.
      copy_earlier(to, out + (at_[code] - base), n - 1);
      to[n - 1] = suffix_[code];
      made += n;
    } else {
      const size_t put = put_string(code, to, room);
      if (put == n) at_[code] = here;  // whole here from now on
      made += put;
    }
    previous = static_cast<int32_t>(code);
    previous_at = here;
  }
  save();
  return st::ok;
}

// Encoder.

LzwEncoder::LzwEncoder(const LzwFlavour& flavour, LzwChunkSink& sink, size_t chunk_size)
    : flavour_(flavour), sink_(sink), chunk_size_(std::clamp<size_t>(chunk_size, 1, 255)) {}

void LzwEncoder::clear_hash() {
  // The empty mark is -1 because 0 is a real key: value 0 after string 0.
  std::fill(key_, key_ + kHashSlots, -1);
}

Status LzwEncoder::start() {
  if (!root_ok(flavour_.root_bits)) return st::bad_file;
  clear_ = 1u << flavour_.root_bits;
  next_free_ = clear_ + 2;
  // With early change the decoder widens its codes one entry sooner, so the table is cleared
  // before it would need a 13th bit.
  limit_ = flavour_.early_change ? kLzwTableSize - 2 : kLzwTableSize;
  code_bits_ = flavour_.root_bits + 1;
  largest_ = (1u << code_bits_) - 1;
  clear_pending_ = false;
  string_ = -1;
  accumulator_ = 0;
  bits_ = 0;
  failed_ = st::ok;
  fill_ = 0;
  clear_hash();
  return put_code(clear_);
}

Status LzwEncoder::put_byte(uint8_t b) {
  chunk_[fill_++] = b;
  if (fill_ < chunk_size_) return st::ok;
  fill_ = 0;
  return sink_.put(chunk_, chunk_size_);
}

Status LzwEncoder::put_code(uint32_t code) {
  if (failed_ != st::ok) return failed_;
  if (flavour_.order == LzwBitOrder::msb_first) {
    accumulator_ = (accumulator_ << code_bits_) | code;
    bits_ += code_bits_;
    while (bits_ >= 8) {
      bits_ -= 8;
      if ((failed_ = put_byte(static_cast<uint8_t>(accumulator_ >> bits_))) != st::ok)
        return failed_;
      accumulator_ &= (1u << bits_) - 1;
    }
  } else {
    accumulator_ |= code << bits_;
    bits_ += code_bits_;
    while (bits_ >= 8) {
      if ((failed_ = put_byte(static_cast<uint8_t>(accumulator_))) != st::ok) return failed_;
      accumulator_ >>= 8;
      bits_ -= 8;
    }
  }
  // The width changes only after the code is out, so it applies to the next one. encode() counts
  // its new entry after this call, so next_free_ here equals the decoder's count once it has read
  // the same code.
  const uint32_t early = flavour_.early_change ? 1 : 0;
  if (clear_pending_) {
    code_bits_ = flavour_.root_bits + 1;
    largest_ = (1u << code_bits_) - 1;
    clear_pending_ = false;
  } else if (next_free_ + early > largest_) {
    ++code_bits_;
    // The ceiling is 4096 rather than 4095 so that a full table does not ask for a 13th bit.
    largest_ = code_bits_ == kLzwMaxBits ? kLzwTableSize : (1u << code_bits_) - 1;
  }
  return st::ok;
}

Status LzwEncoder::encode(const uint8_t* pixels, size_t n) {
  if (failed_ != st::ok) return failed_;
  const uint32_t mask = clear_ - 1;
  size_t i = 0;
  // The current string carries over from one call to the next, so the way the input is split does
  // not affect the codes.
  if (string_ < 0 && n > 0) string_ = pixels[i++] & mask;
  for (; i < n; ++i) {
    const uint32_t p = pixels[i] & mask;
    const uint32_t s = static_cast<uint32_t>(string_);
    // String codes stay below 4096, so each pair has its own key. Value 5 after string 300 gives
    // key 20780 and slot 80 ^ 300 = 380; this first slot is always below 4096 and so within the
    // table.
    const int32_t key = static_cast<int32_t>((p << kLzwMaxBits) + s);
    int slot = static_cast<int>((p << 4) ^ s);
    if (key_[slot] == key) {
      string_ = code_[slot];
      continue;
    }
    if (key_[slot] >= 0) {
      // On a collision the step depends on the slot: from slot 10 it is 4993, which visits 20, 30,
      // 40 and so on, modulo 5003.
      const int step = slot == 0 ? 1 : kHashSlots - slot;
      bool found = false;
      do {
        slot -= step;
        if (slot < 0) slot += kHashSlots;
        if (key_[slot] == key) {
          found = true;
          break;
        }
      } while (key_[slot] > 0);
      if (found) {
        string_ = code_[slot];
        continue;
      }
    }
    SQZ_TRY(put_code(s));
    if (next_free_ < limit_) {
      code_[slot] = static_cast<uint16_t>(next_free_++);
      key_[slot] = key;
    } else {
      // The state is reset before the clear code is put out: put_code still writes that code at
      // the old width, then sees clear_pending_ and drops to the starting width.
      clear_hash();
      next_free_ = clear_ + 2;
      clear_pending_ = true;
      SQZ_TRY(put_code(clear_));
    }
    string_ = static_cast<int32_t>(p);
  }
  return st::ok;
}

Status LzwEncoder::finish() {
  if (string_ >= 0) SQZ_TRY(put_code(static_cast<uint32_t>(string_)));
  SQZ_TRY(put_code(clear_ + 1));
  if (bits_ > 0) {
    // Fewer than 8 bits remain here; they go to the top of the byte or the bottom by bit order,
    // with zeros filling the rest.
    const uint8_t last = flavour_.order == LzwBitOrder::msb_first
                             ? static_cast<uint8_t>(accumulator_ << (8 - bits_))
                             : static_cast<uint8_t>(accumulator_);
    bits_ = 0;
    accumulator_ = 0;
    if ((failed_ = put_byte(last)) != st::ok) return failed_;
  }
  if (fill_ > 0) {
    const size_t n = fill_;
    fill_ = 0;
    if ((failed_ = sink_.put(chunk_, n)) != st::ok) return failed_;
  }
  return st::ok;
}
