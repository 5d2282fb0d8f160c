// LZW as GIF and TIFF store it: one decoder and one encoder for both.
//
// A flavour names what differs between the two. The bit order packs each code into bytes least
// significant bit first (GIF, and TIFF files of the old style) or most significant bit first
// (TIFF 6.0). With early change (TIFF 6.0) the code width grows one code before the table needs
// it. The root size is the number of bits of a pixel value (GIF's minimum code size, 2 to 8; 8 in
// TIFF); the decoder also takes GIF streams of roots up to 11 bits, whose pixel values must still
// fit a byte. Codes are root size + 1 to 12 bits wide; the clear code is 2^root, the end code one
// more, and the table holds 4096 entries. A full table stays as it is, its codes 12 bits wide,
// until a clear code comes (writers may go on without one).
//
// LzwDecoder: start(), then decode() as input arrives (GIF sub-blocks, one TIFF strip) and as
// output is wanted; between calls it keeps its table, the bits of a code not yet complete and the
// part of a string that did not fit into the output. It serves one stream. Within one call a
// string that was written whole earlier in the same output is copied from there; other strings
// are made by walking their chain of prefixes.
// LzwEncoder: start(), encode() pixel values, finish(); it finds strings with a hash table of 5003
// slots and hands its bytes to a sink in chunks of the size it was given (GIF: 254-byte
// sub-blocks). It serves one stream.
// State: per stream (table, pending bits, the rest of a string, where strings were written).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/status.h"

enum class LzwBitOrder : uint8_t { lsb_first, msb_first };

struct LzwFlavour {
  LzwBitOrder order = LzwBitOrder::lsb_first;
  bool early_change = false;
  int root_bits = 8;
};

inline constexpr LzwFlavour gif_lzw(int root_bits) {
  return {LzwBitOrder::lsb_first, false, root_bits};
}
inline constexpr LzwFlavour kTiffLzw{LzwBitOrder::msb_first, true, 8};
// TIFF files written before TIFF 6.0: GIF's packing with 8-bit roots.
inline constexpr LzwFlavour kOldTiffLzw{LzwBitOrder::lsb_first, false, 8};

inline constexpr int kLzwMaxBits = 12;
inline constexpr int kLzwMaxDecoderRoot = 11;
inline constexpr uint32_t kLzwTableSize = 1u << kLzwMaxBits;

// The most pixel values that input_bytes of LZW data of this root size can decode to: each code
// takes at least root + 1 bits, and the k-th code after a clear stands for at most k values.
uint64_t lzw_output_bound(uint64_t input_bytes, int root_bits);

class LzwDecoder {
 public:
  // bad_file for a root size outside 2 to 11.
  Status start(const LzwFlavour& flavour);
  // Decodes in[0, in_size) into out[0, out_size): ok when out is full or the input is used up
  // (consumed and produced say which), and ok at the end code, after which ended() is true;
  // bad_file at a code that the table does not hold yet, or at a root beyond a byte's values.
  // After the end code or bad_file it decodes nothing more and gives the same status again.
  Status decode(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out, size_t out_size,
                size_t& produced);
  // The end code has been met: the data is complete.
  bool ended() const { return ended_; }

 private:
  void clear_table();
  Status decode_codes(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                      size_t out_size, size_t& produced, bool& code_read);
  void give_back(size_t& consumed);
  // Writes the string of a code at out, or as much as fits with the rest kept for later.
  size_t put_string(uint32_t code, uint8_t* out, size_t room);
  size_t drain(uint8_t* out, size_t room);
  Status stop(Status s);

  LzwFlavour flavour_{};
  uint32_t clear_ = 256;
  uint32_t next_free_ = 258;
  int code_bits_ = 9;
  int32_t previous_ = -1;     // the code before, or -1 right after a clear
  uint64_t accumulator_ = 0;  // bits read and not yet used
  int bits_ = 0;              // how many
  Status final_ = st::ok;     // bad_file once the stream has stopped at damage
  bool ended_ = false;        // stopped at the end code
  uint16_t prefix_[kLzwTableSize] = {};
  uint16_t length_[kLzwTableSize] = {};
  uint8_t suffix_[kLzwTableSize] = {};
  uint8_t first_[kLzwTableSize] = {};
  uint8_t pending_[kLzwTableSize] = {};  // the part of a string not yet delivered
  // Output positions counted over all calls: where each entry's string, and the previous code's,
  // was last written whole.
  uint64_t written_ = 0;
  uint64_t previous_at_ = 0;
  uint64_t at_[kLzwTableSize] = {};
  uint32_t pending_at_ = 0, pending_end_ = 0;
};

// Where an encoder's bytes go, a chunk at a time.
class LzwChunkSink {
 public:
  virtual ~LzwChunkSink() = default;
  virtual Status put(const uint8_t* bytes, size_t n) = 0;
};

class LzwEncoder {
 public:
  // chunk_size: bytes per hand-over to the sink, 1 to 255; the last chunk may be shorter.
  LzwEncoder(const LzwFlavour& flavour, LzwChunkSink& sink, size_t chunk_size);
  // Clears the table and puts out the clear code. bad_file for a root size outside 2 to 8.
  Status start();
  // Pixel values below 2^root (higher bits are ignored).
  Status encode(const uint8_t* pixels, size_t n);
  // The last string, the end code, the bits left and the last chunk. The first failure of the
  // sink is returned by every call after it.
  Status finish();

 private:
  static constexpr int kHashSlots = 5003;
  void clear_hash();
  Status put_code(uint32_t code);
  Status put_byte(uint8_t b);

  LzwFlavour flavour_;
  LzwChunkSink& sink_;
  size_t chunk_size_;
  uint32_t clear_ = 256;
  uint32_t next_free_ = 258;
  uint32_t limit_ = kLzwTableSize;  // codes given out before a clear
  int code_bits_ = 9;
  uint32_t largest_ = 511;  // the largest code of the current width (4096 at 12 bits)
  bool clear_pending_ = false;
  int32_t string_ = -1;  // the code of the current string, or -1 before the first value
  uint32_t accumulator_ = 0;
  int bits_ = 0;
  Status failed_ = st::ok;
  uint8_t chunk_[256] = {};
  size_t fill_ = 0;
  int32_t key_[kHashSlots] = {};
  uint16_t code_[kHashSlots] = {};
};
