// The run-length codings of the raster formats, each decoded from a file or a buffer as the
// readers ask for rows: TGA's packets, PCX's runs (and its encoder), BMP's RLE8 and RLE4, and
// TIFF's PackBits. Each coding's rules and its decoder's state are in the comment above it.
//
// In: coded bytes (a file read through a ByteReader, or pieces of a buffer). Out: decoded bytes,
// at most as many as asked for; what the data leaves out stays as the coding says.
// State: per decoder, from its start to the end of one file (one strip for PackBits); the
// encoder and unpack_bits keep none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/formats/byte_reader.h"
#include "imaging/platform/file.h"

// ---- TGA ----
// The TGA run-length decoder: packets of (header h, then one pixel repeated (h & 0x7F) + 1
// times when bit 7 is set, else that many literal pixels). Its state lives from the set-up of
// one file to its end, so a packet may run on from one line into the next. Between two pixels
// the decoder can say where it stands (a mark), and a decoder of the same file resumed at a mark
// goes on from there as the one that made it would.

// Where a decoder stands between two pixels: the file offset of the packet it is in and the
// pixels of that packet already delivered (0: the packet starts there).
struct TgaRunMark {
  int64_t packet = 0;
  uint32_t done = 0;
};

class TgaRunDecoder {
 public:
  // Sets up the input buffer (8192 bytes, halved until it can be had); false below 128 bytes.
  // Decoding starts at the file's current position.
  [[nodiscard]] bool start(platform::File& file, uint32_t bytes_per_pixel);
  // Decodes n bytes into out; returns the bytes produced (fewer only when the file ends).
  size_t decode(uint8_t* out, size_t n);
  // Passes over n pixels without delivering them; returns the pixels passed (fewer only when
  // the file ends). Between two pixels only.
  size_t skip_pixels(size_t n);
  // Where the decoder stands; between two pixels only.
  TgaRunMark mark() const;
  // Goes on from a mark of this file; false when its packet cannot be read again.
  [[nodiscard]] bool resume(const TgaRunMark& mark);
  // The current packet has pixels left that nothing asked for yet.
  bool inside_packet() const { return remaining_ != 0; }
  void end();

 private:
  [[nodiscard]] bool next_packet();

  ByteReader in_;
  uint32_t pixel_bytes_ = 0;
  uint32_t remaining_ = 0;  // pixels left in the current packet
  uint32_t count_ = 0;      // pixels of the current packet
  int64_t packet_ = 0;      // the file offset of the current packet's header
  bool run_ = false;        // the current packet repeats one pixel
  uint8_t pixel_[32] = {};  // the pixel of a run (up to 255 bits)
  uint32_t pixel_pos_ = 0;  // bytes of the current pixel already delivered
  bool ready_ = false;
};

// ---- PCX ----
// The PCX run-length coding: a byte of 0xC0 or more starts a run, and the byte after it is
// repeated (byte & 0x3F) times; any other byte is one literal value.
//
// The decoder keeps the count and value of an unfinished run between calls, so a run may go on
// from one line into the next; its state lives from start() to the end of one file. The encoder
// codes one line at a time and keeps nothing.

class PcxRunDecoder {
 public:
  // Decodes from the file's current position, taking at most limit bytes of it. The input
  // buffer is 16,384 bytes, halved until it can be had (without one the file is read directly).
  void start(platform::File& file, uint64_t limit);
  // Fills out with n decoded bytes; returns the bytes produced, fewer only when the coded data
  // ends.
  size_t decode(uint8_t* out, size_t n);

 private:
  [[nodiscard]] bool next(uint8_t& b);
  size_t decode_buffered(uint8_t* out, size_t n, size_t& done);

  ByteReader in_;
  uint64_t left_ = 0;       // coded bytes that may still be taken
  uint32_t remaining_ = 0;  // bytes left of the current run
  uint8_t value_ = 0;
};

// The longest run one pair of bytes codes.
inline constexpr unsigned kPcxLongestRun = 63;

// Codes a line of n bytes: runs of 2 to 63 equal bytes, and single bytes of 0xC0 or more, as
// two bytes (0xC0 | length, value); other single bytes as themselves. A run that reaches 63 ends
// there and the next byte starts a new one. out must hold 2 x n bytes; returns the bytes coded.
size_t pcx_encode_line(const uint8_t* line, size_t n, uint8_t* out);

// ---- BMP ----
// BMP's run-length codings, RLE8 (compression 1) and RLE4 (compression 2), decoded row by row.
//
// The coded data is a run of byte pairs (n, v): n > 0 is an encoded run of n pixels (RLE8: n
// times v; RLE4: the two nibbles of v in turn, high first); n = 0 is an escape: v = 0 ends the
// row, v = 1 ends the bitmap, v = 2 is a delta (two more bytes dx, dy: the position moves dx
// pixels on and dy rows on), v >= 3 an absolute run of v pixels (RLE8: v bytes; RLE4: v nibbles)
// padded to a whole number of 16-bit words. Rows come in file order, bottom row first.
//
// Pixels that the data skips or never reaches are index 0; pixels that runs or deltas place past
// the end of a row are dropped, so nothing is ever written outside the row. The decoder's state
// (position, rows a delta passes over, whether the bitmap has ended) lives from start() to the
// end of one file. A decoder can say where it stands between two rows (a mark), and one started
// at a mark goes on from there as the one that made it would, reading the file at its places, so
// that several decoders read one file side by side.

// Where a BMP run-length decoder stands at the start of a row: the offset of its next byte from
// where the data starts, and the delta state then in force.
struct BmpRunMark {
  uint64_t offset = 0;
  uint32_t resume_x = 0;
  uint32_t rows_to_skip = 0;
  bool done = false;
  bool ended_early = false;
};

class BmpRunDecoder {
 public:
  // Decodes from the file's current position; bits 8 for RLE8, 4 for RLE4.
  void start(platform::File& file, uint16_t bits, uint32_t width);
  // Decodes from a mark on, the data read at its places from data_start of a file that others
  // may read at the same time (the decoder's own 16 KB buffer, no file position used); false
  // when the buffer cannot be had.
  [[nodiscard]] bool start_at(const platform::File& file, int64_t data_start, uint16_t bits,
                              uint32_t width, const BmpRunMark& mark);
  // The next row, one index per pixel: width bytes.
  void next_row(uint8_t* indices);
  // Where the decoder stands, between two rows (of a decoder started on a file's position: the
  // offset counts from where it started).
  BmpRunMark mark() const;
  // The data ended before its end-of-bitmap code.
  bool ended_early() const { return ended_early_; }
  // Some run or delta reached past the end of a row and was cut there.
  bool cut() const { return cut_; }

 private:
  [[nodiscard]] bool next(uint8_t& b) {
    if (!at_file_) return in_.next(b);
    if (at_pos_ == at_fill_ && !refill_at()) return false;
    b = at_buffer_[at_pos_++];
    return true;
  }
  [[nodiscard]] bool refill_at();
  void put(uint8_t* row, uint32_t& x, uint8_t v);
  // An encoded run of n pixels of value v (RLE4: the nibbles of v in turn).
  void run(uint8_t* row, uint32_t& x, unsigned n, uint8_t v);
  // An absolute run of n pixels; false when the data ends inside it.
  [[nodiscard]] bool absolute(uint8_t* row, uint32_t& x, unsigned n);
  void end_data() { done_ = ended_early_ = true; }

  ByteReader in_;
  int64_t start_ = 0;  // the file position decoding started at
  // Reading at places: the file, the offset of the buffer's first byte, the buffer.
  const platform::File* at_file_ = nullptr;
  int64_t at_base_ = 0;
  std::unique_ptr<uint8_t[]> at_buffer_;
  size_t at_pos_ = 0, at_fill_ = 0;
  int64_t data_start_ = 0;
  uint16_t bits_ = 8;
  uint32_t width_ = 0;
  uint32_t resume_x_ = 0;      // column where the next decoded row starts (after a delta)
  uint32_t rows_to_skip_ = 0;  // rows a delta passes over before decoding goes on
  bool done_ = false;          // the bitmap has ended (by its code or with the data)
  bool ended_early_ = false;
  bool cut_ = false;
};

// ---- PackBits ----
// PackBits run-length data (TIFF 6.0, compression 32773): a header byte n below 128 is followed
// by n + 1 literal bytes; a header byte n from 129 to 255 repeats the next byte 257 - n times;
// 128 is skipped. Runs may continue from one row into the next.
//
// PackBitsDecoder takes the data in pieces as they arrive and keeps the rest of a packet that
// did not fit into the output for the next call; it serves one stream (one strip).

class PackBitsDecoder {
 public:
  // Decodes in[0, in_size) into out[0, out_size) until out is full or the input is used up;
  // returns the bytes produced, consumed gets the input bytes used. A packet that does not fit
  // goes on in the next call.
  size_t decode(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out, size_t out_size);
  // Literal bytes of the current packet still to come from the input.
  size_t literal_left() const { return literal_left_; }

 private:
  size_t literal_left_ = 0;  // literal bytes still to copy
  size_t run_left_ = 0;      // copies of run_value_ still to put
  bool run_header_ = false;  // a run's header was read, its byte was not
  uint8_t run_value_ = 0;
};

// Decodes in[0, in_size) into out[0, out_size) until out is full or the input is used up;
// returns the bytes produced, consumed gets the input bytes used. A packet cut off by the end of
// the input gives what it holds; one that runs past the end of out is cut there (a literal's
// remaining bytes are passed over).
size_t unpack_bits(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                   size_t out_size);
