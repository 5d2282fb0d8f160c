// The GIF row source: the walk through the image data's codes, the places it notes, and the
// decoder that starts at one of them (gif.h).
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/lzw.h"
#include "imaging/store/image_store.h"

namespace {

constexpr uint32_t kTable = kLzwTableSize;
constexpr uint8_t kFresh = 0xFF;           // a place after which the decoder starts afresh
constexpr uint32_t kMaxTables = 16;        // full tables kept
constexpr uint32_t kLeastSpacing = 1024;   // codes between two places at the least
constexpr uint32_t kMostPlaces = 65536;    // places of a long file (the spacing grows)
constexpr size_t kWalkBlock = 65536;       // bytes the walk reads at once
constexpr size_t kRowBlock = 16384;        // bytes a decoder reads at once
constexpr uint32_t kRowsAtOnce = 64;       // rows put in data order at once
constexpr uint64_t kWalkAhead = 1u << 20;  // pixels the walk goes past the rows asked for

// A place in the image data: the file offset of a byte, and how many bytes of its sub-block
// follow from it on (0: the offset is a sub-block's length byte).
struct Place {
  int64_t offset = 0;
  uint32_t block_left = 0;
};

// The image data's sub-blocks from a place on, a piece at a time, read a block of the file at a
// time into the caller's buffer (of at least 512 bytes). A piece is a sub-block's bytes, or the
// part of them the buffer held; each piece is handed over with the next sub-block's length byte
// and its first byte in the buffer, where the file has them, so that it is known whether the
// piece is the last. The data is over at the empty sub-block, where the file ends, and where a
// read fails.
class Blocks {
 public:
  Blocks(const platform::File& file, const Place& at, uint8_t* buffer, size_t size)
      : file_(file),
        buffer_(buffer),
        size_(size),
        at_(at.offset),
        block_left_(at.block_left),
        piece_(at) {}

  // The next piece; false once the data is over. last: no piece follows.
  bool next(const uint8_t*& data, size_t& n, bool& last) {
    if (over_) return false;
    if (block_left_ == 0) {
      if (!ensure(1)) return stop();
      block_left_ = buffer_[pos_++];
      if (block_left_ == 0) return stop();
    }
    static_cast<void>(ensure(block_left_ + 2));
    n = std::min<size_t>(block_left_, fill_ - pos_);
    if (n == 0) return stop();
    data = buffer_ + pos_;
    piece_ = {at_ + static_cast<int64_t>(pos_), block_left_};
    pos_ += n;
    block_left_ -= static_cast<uint32_t>(n);
    // The file ends inside the sub-block, at the empty one, before the next one's length byte
    // or before its first byte.
    last = block_left_ > 0 || pos_ == fill_ || buffer_[pos_] == 0 || pos_ + 1 == fill_;
    return true;
  }
  // The place of the i-th byte of the last piece (i up to its size; before the first piece, the
  // place the blocks start at).
  Place place_in_piece(size_t i) const {
    return {piece_.offset + static_cast<int64_t>(i), piece_.block_left - static_cast<uint32_t>(i)};
  }

 private:
  bool stop() {
    over_ = true;
    return false;
  }
  // At least k bytes from pos_ on in the buffer, unless the file ends first.
  bool ensure(size_t k) {
    if (fill_ - pos_ >= k) return true;
    if (eof_) return false;
    std::memmove(buffer_, buffer_ + pos_, fill_ - pos_);
    at_ += static_cast<int64_t>(pos_);
    fill_ -= pos_;
    pos_ = 0;
    const platform::File::Piece piece{buffer_ + fill_, size_ - fill_};
    const size_t got = file_.read_at(&piece, 1, at_ + static_cast<int64_t>(fill_));
    if (got < piece.n) eof_ = true;
    fill_ += got;
    return fill_ >= k;
  }

  const platform::File& file_;
  uint8_t* buffer_;
  size_t size_;
  int64_t at_;  // the file offset of the buffer's first byte
  size_t fill_ = 0, pos_ = 0;
  uint32_t block_left_;
  Place piece_;
  bool over_ = false, eof_ = false;
};

// The bits of the image data at hand, least significant first: the accumulator, how many of its
// bits are the data's, and the bytes of the piece not yet put into it. Bits past the count are
// the data's next ones or zero.
struct Bits {
  uint64_t acc = 0;
  int count = 0;
  const uint8_t* in = nullptr;
  const uint8_t* end = nullptr;
};

// The codes of the image data from a place on: the pieces behind a caller's bits. The hot loops
// keep the bits in locals and call refill() only when a piece runs out.
class Codes {
 public:
  Codes(const platform::File& file, const Place& at, uint8_t* buffer, size_t size)
      : blocks_(file, at, buffer, size) {}

  // Eight bytes at once into the accumulator, when the piece holds them (those beyond the count
  // go in again in the same bits); false when it does not.
  static bool load8(uint64_t& acc, int& count, const uint8_t*& in, const uint8_t* end) {
    if (end - in < 8) return false;
    uint64_t v;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, in, 8);
    } else {
      v = get_le32(in) | uint64_t{get_le32(in + 4)} << 32;
    }
    acc |= v << count;
    in += (63 - count) >> 3;
    count |= 56;
    return true;
  }
  // At least n (up to 12) bits at hand, byte by byte to the piece's end and then from the next
  // pieces; false when the data ends first.
  bool refill(Bits& b, int n) {
    for (;;) {
      while (b.in < b.end && b.count <= 56) {
        b.acc |= uint64_t{*b.in++} << b.count;
        b.count += 8;
      }
      if (b.count >= n) return true;
      size_t size;
      bool last;
      if (!blocks_.next(piece_, size, last)) return false;
      b.in = piece_;
      b.end = piece_ + size;
      if (last) last_end_ = b.end;
    }
  }
  // The end of the data's last piece once it is at hand, else none. When the bits are taken up
  // to it, a code that leaves fewer than 8 at hand has used bits of the data's last byte.
  const uint8_t* last_end() const { return last_end_; }
  // Where reading goes on from: the next byte to put into the accumulator.
  Place place(const uint8_t* in) const {
    return blocks_.place_in_piece(static_cast<size_t>(in - piece_));
  }

 private:
  Blocks blocks_;
  const uint8_t* piece_ = nullptr;
  const uint8_t* last_end_ = nullptr;  // the end of the last piece, once it is at hand
};

// The table's strings, each kept as the last (length - 1) % 8 + 1 of its values (its tail, in
// an 8-byte chunk) and the code of the string before them, whose length is a multiple of 8: a
// string is put out a chunk at a time from its end back.
struct Table {
  uint8_t tail[kTable][8];
  uint16_t prefix[kTable];
  uint16_t length[kTable];
  uint8_t first[kTable];
};

// The decoder's state at a code: the table's size, the code width and the code before (-1 right
// after a clear code).
struct CodeState {
  uint32_t next_free = 0;
  int code_bits = 0;
  int32_t previous = -1;
};

}  // namespace

// A place to start decoding from: the state of the codes there and the pixels before.
struct GifRestart {
  uint64_t pixel = 0;
  uint64_t bits = 0;  // the bits at hand
  int64_t offset = 0;
  uint16_t block_left = 0;
  uint8_t count = 0;       // of bits at hand
  uint8_t table = kFresh;  // else the number of the full table in force
};

struct GifIndex {
  uint32_t spacing = kLeastSpacing;
  std::unique_ptr<GifRestart[]> restarts;
  uint32_t count = 0, capacity = 0;
  std::unique_ptr<Table> tables[kMaxTables];
  uint32_t tables_kept = 0;
  uint8_t bgr[256][4] = {};  // the palette, blue first
  uint8_t blank[3] = {};     // the colour of index 0

  // The last of the first `places` places at or before pixel p.
  const GifRestart& restart_before(uint64_t p, uint32_t places) const {
    const GifRestart* begin = restarts.get();
    const GifRestart* r = std::upper_bound(
        begin, begin + places, p, [](uint64_t v, const GifRestart& x) { return v < x.pixel; });
    return *(r - 1);
  }
};

namespace {

// What a decoder works in: the table and the file's bytes.
struct DecodeWork {
  Table table;
  uint8_t buffer[kRowBlock];
};

// Decodes the image data from a place on, row by row, into a line of width + 4,096 + 8 bytes
// (a row, one string more and the chunk a string's tail may write past its end).
class RowDecoder {
 public:
  // places: how many of the index's places it may start from (the walk may be noting more).
  RowDecoder(const platform::File& file, const GifIndex& index, uint32_t places, uint32_t width,
             int root_bits, DecodeWork& work, uint8_t* line)
      : file_(file),
        index_(index),
        places_(places),
        width_(width),
        root_bits_(root_bits),
        clear_(1u << root_bits),
        t_(work.table),
        buffer_(work.buffer),
        line_(line) {
    for (uint32_t i = 0; i < clear_; ++i) {
      std::memset(t_.tail[i], 0, 8);
      t_.tail[i][0] = t_.first[i] = static_cast<uint8_t>(i);
      t_.prefix[i] = 0;
      t_.length[i] = 1;
    }
  }

  // Starts at a place.
  void restart(const GifRestart& r) {
    codes_.emplace(file_, Place{r.offset, r.block_left}, buffer_, kRowBlock);
    bits_ = Bits{r.bits, r.count, nullptr, nullptr};
    if (r.table == kFresh) {
      state_ = fresh();
    } else {
      const Table& full = *index_.tables[r.table];
      const size_t n = kTable - clear_;
      std::memcpy(t_.tail[clear_], full.tail[clear_], 8 * n);
      std::memcpy(t_.prefix + clear_, full.prefix + clear_, n * sizeof t_.prefix[0]);
      std::memcpy(t_.length + clear_, full.length + clear_, n * sizeof t_.length[0]);
      std::memcpy(t_.first + clear_, full.first + clear_, n);
      state_ = {kTable, kLzwMaxBits, 0};
    }
    pixel_ = r.pixel;
    fill_ = carried_ = 0;
  }
  // Makes data row k the next row: from the last place before it, or on from here when no place
  // lies between.
  Status seek_row(uint32_t k) {
    const uint64_t p = uint64_t{k} * width_;
    const GifRestart& r = index_.restart_before(p, places_);
    if (!codes_ || pixel_ > p || r.pixel > pixel_) restart(r);
    return to_pixel(p);
  }
  // The next row's indices, valid until the next call.
  Status next_row(const uint8_t*& indices) {
    settle();
    SQZ_TRY(decode(0, width_));
    indices = line_;
    carried_ = fill_ - width_;
    fill_ = 0;
    pixel_ += width_;
    return st::ok;
  }
  // Goes on to pixel p (not before the decoder's own), passing over whole strings where it can;
  // no code after the last string before p is read.
  Status to_pixel(uint64_t p) {
    settle();
    if (p < pixel_ + fill_) {
      const size_t drop = static_cast<size_t>(p - pixel_);
      std::memmove(line_, line_ + drop, fill_ - drop);
      fill_ -= static_cast<uint32_t>(drop);
      pixel_ = p;
      return st::ok;
    }
    pixel_ += fill_;
    fill_ = 0;
    return decode(p, 0);
  }
  // The walk has noted more places, which it may start from too.
  void more_places(uint32_t places) { places_ = std::max(places_, places); }
  bool table_full() const { return state_.next_free == kTable; }
  const Table& table() const { return t_; }

 private:
  // The pixels decoded past the row last handed over become the start of the line.
  void settle() {
    if (carried_ == 0) return;
    std::memmove(line_, line_ + width_, carried_);
    fill_ = carried_;
    carried_ = 0;
  }
  CodeState fresh() const { return {clear_ + 2, root_bits_ + 1, -1}; }
  // Decodes on while the next string starts before pixel skip or the line holds fewer than want
  // pixels: strings that end by skip are passed over (their entries made), the one across it put
  // in from skip on, the others after the line's pixels. short_read at the end of the data or
  // the end code, bad_file at a code the table cannot hold (neither comes before the rows the
  // walk found whole, unless the file changed).
  Status decode(uint64_t skip, uint32_t want) {
    uint64_t acc = bits_.acc;
    int count = bits_.count;
    const uint8_t* in = bits_.in;
    const uint8_t* end = bits_.end;
    uint32_t next_free = state_.next_free;
    int code_bits = state_.code_bits;
    int32_t previous = state_.previous;
    uint32_t fill = fill_;
    uint64_t next = pixel_ + fill_;  // where the next string starts
    const uint32_t clear = clear_;
    const uint32_t roots = std::min(clear, 256u);  // codes below that are pixel values
    const int root_bits = root_bits_;
    // Locals, so that the values put into the line (bytes, which may alias anything) make the
    // compiler read none of them again.
    Table& t = t_;
    uint8_t* const line = line_;
    Codes& codes = *codes_;
    Status status = st::ok;
    while (next < skip || fill < want) {
      if (count < code_bits && !Codes::load8(acc, count, in, end)) {
        Bits b{acc, count, in, end};
        const bool more = codes.refill(b, code_bits);
        acc = b.acc, count = b.count, in = b.in, end = b.end;
        if (!more) {
          status = st::short_read;
          break;
        }
      }
      const uint32_t code = static_cast<uint32_t>(acc) & ((1u << code_bits) - 1);
      acc >>= code_bits;
      count -= code_bits;
      if (code - clear < 2) {
        if (code != clear) {  // the end code
          status = st::short_read;
          break;
        }
        next_free = clear + 2;
        code_bits = root_bits + 1;
        previous = -1;
        continue;
      }
      if (code > next_free || code - roots < clear - roots) {
        status = st::bad_file;
        break;
      }
      if (previous < 0) {
        if (code >= clear) {  // the first code after a clear code is a root
          status = st::bad_file;
          break;
        }
      } else if (next_free < kTable) {
        const uint32_t p = static_cast<uint32_t>(previous);
        add_entry(t, next_free, p, code < next_free ? t.first[code] : t.first[p]);
        ++next_free;
        if (next_free >= (1u << code_bits) && code_bits < kLzwMaxBits) ++code_bits;
      }
      previous = static_cast<int32_t>(code);
      const uint32_t n = t.length[code];
      if (next + n <= skip) {
        next += n;
        continue;
      }
      if (next < skip) {  // across skip: fill is 0 here
        put_string(t, code, line);
        const uint32_t drop = static_cast<uint32_t>(skip - next);
        std::memmove(line, line + drop, n - drop);
        fill = n - drop;
      } else {
        put_string(t, code, line + fill);
        fill += n;
      }
      next += n;
    }
    bits_ = {acc, count, in, end};
    state_ = {next_free, code_bits, previous};
    fill_ = fill;
    pixel_ = next - fill;
    return status;
  }
  // Entry n: the string of p and the value v.
  static void add_entry(Table& t, uint32_t n, uint32_t p, uint8_t v) {
    const uint32_t length = t.length[p];
    const uint32_t in_tail = ((length - 1u) & 7) + 1;
    if (in_tail < 8) {
      std::memcpy(t.tail[n], t.tail[p], 8);
      t.tail[n][in_tail] = v;
      t.prefix[n] = t.prefix[p];
    } else {
      t.tail[n][0] = v;
      t.prefix[n] = static_cast<uint16_t>(p);
    }
    t.first[n] = t.first[p];
    t.length[n] = static_cast<uint16_t>(length + 1);
  }
  // The string of a code at out (and up to 7 bytes past it).
  static void put_string(const Table& t, uint32_t code, uint8_t* out) {
    const uint32_t n = t.length[code];
    uint8_t* at = out + n - (((n - 1) & 7) + 1);
    std::memcpy(at, t.tail[code], 8);
    while (at > out) {
      code = t.prefix[code];
      at -= 8;
      std::memcpy(at, t.tail[code], 8);
    }
  }

  const platform::File& file_;
  const GifIndex& index_;
  uint32_t places_;
  uint32_t width_;
  int root_bits_;
  uint32_t clear_;
  Table& t_;
  uint8_t* buffer_;
  uint8_t* line_;
  std::optional<Codes> codes_;
  Bits bits_;
  CodeState state_;
  // The pixels decoded and not yet handed over: fill_ of them at line_[0], or, right after a row
  // was handed over, carried_ at line_[width_]; pixel_ is the first one's number.
  uint64_t pixel_ = 0;
  uint32_t fill_ = 0;
  uint32_t carried_ = 0;
};

// The buffers of one decoder, taken without clearing them.
struct Decoding {
  std::unique_ptr<DecodeWork> work;
  std::unique_ptr<uint8_t[]> line;
  bool allocate(uint32_t width) {
    work.reset(new (std::nothrow) DecodeWork);
    line.reset(new (std::nothrow) uint8_t[size_t{width} + kTable + 8]);
    return work && line;
  }
};

}  // namespace

// The walk through the codes: the lengths of the table's strings only, and the places. It goes
// as far as it is asked at a time, its state kept between the steps.
class GifWalk {
 public:
  // keep_tables_only: when the full tables are too many to keep, go on without noting places in
  // full tables (else give up).
  GifWalk(const platform::File& file, const GifLayout& layout, GifIndex& index,
          std::unique_ptr<uint8_t[]> buffer, bool keep_tables_only)
      : file_(file),
        layout_(layout),
        index_(index),
        buffer_(std::move(buffer)),
        codes_(file, Place{layout.data_start, 0}, buffer_.get(), kWalkBlock),
        keep_tables_only_(keep_tables_only) {}

  // Walks on until the rows are all found or the codes reach pixel `until`.
  Status advance(uint64_t until);
  // The data rows found whole so far (all of them once done).
  uint32_t rows() const {
    return static_cast<uint32_t>(std::min(pixel_, stop_) / layout_.image.width);
  }
  bool done() const { return done_; }
  bool corrupt() const { return corrupt_; }
  bool gave_up() const { return gave_up_; }

 private:
  Status note_place(const Bits& b, uint64_t pixel, bool fresh);
  Status keep_full_table(uint64_t pixel);

  const platform::File& file_;
  const GifLayout& layout_;
  GifIndex& index_;
  std::unique_ptr<uint8_t[]> buffer_;
  Codes codes_;
  bool keep_tables_only_;
  uint16_t length_[kTable] = {};
  int32_t table_in_force_ = -1;  // the number of the full table kept since the last clear code
  bool started_ = false, done_ = false, corrupt_ = false, gave_up_ = false;
  bool tables_spent_ = false;  // no more full tables are kept
  // The loop's state between steps.
  Bits bits_;
  const uint8_t* last_end_ = nullptr;
  uint32_t next_free_ = 0;
  int code_bits_ = 0;
  int32_t previous_ = -1;
  uint64_t pixel_ = 0;
  // Codes are read while the rows are not all decoded; once a code has taken bits of the data's
  // last byte, only while the row in hand is not whole (the reader decodes no further row then).
  uint64_t stop_ = 0;
  bool last_used_ = false;
  uint32_t since_ = 0;       // codes since the last place
  uint32_t full_since_ = 0;  // of them, read with the table full
};

Status GifWalk::advance(uint64_t until) {
  const uint32_t root = layout_.root_bits;
  const uint32_t clear = 1u << root;
  const uint32_t roots = std::min(clear, 256u);  // codes below that are pixel values
  const uint64_t width = layout_.image.width;
  if (!started_) {
    started_ = true;
    for (uint32_t i = 0; i < clear; ++i) length_[i] = 1;
    next_free_ = clear + 2;
    code_bits_ = static_cast<int>(root) + 1;
    stop_ = width * layout_.image.height;
    SQZ_TRY(note_place(bits_, 0, true));
  }
  if (done_) return st::ok;
  uint16_t* const length = length_;
  uint64_t acc = bits_.acc;
  int count = bits_.count;
  const uint8_t* in = bits_.in;
  const uint8_t* end = bits_.end;
  const uint8_t* last_end = last_end_;
  uint32_t next_free = next_free_;
  int code_bits = code_bits_;
  int32_t previous = previous_;
  uint64_t pixel = pixel_;
  uint64_t stop = stop_;
  uint32_t since = since_, full_since = full_since_;
  const uint32_t spacing = index_.spacing;
  bool over = true;  // the walk ends here
  Status status = st::ok;
  for (;;) {
    if (pixel >= stop) break;
    if (pixel >= until) {
      over = false;
      break;
    }
    if (count < code_bits && !Codes::load8(acc, count, in, end)) {
      Bits b{acc, count, in, end};
      const bool more = codes_.refill(b, code_bits);
      acc = b.acc, count = b.count, in = b.in, end = b.end;
      last_end = codes_.last_end();
      if (!more) break;
    }
    if (next_free == kTable && full_since >= spacing && !tables_spent_) {
      if ((status = note_place({acc, count, in, end}, pixel, false)) != st::ok || gave_up_) break;
      since = full_since = 0;
    }
    const uint32_t code = static_cast<uint32_t>(acc) & ((1u << code_bits) - 1);
    acc >>= code_bits;
    count -= code_bits;
    ++since;
    if (in == last_end && count < 8 && !last_used_) {
      last_used_ = true;
      stop = std::min(stop, (pixel / width + 1) * width);
    }
    if (code - clear < 2) {
      if (code != clear) break;  // the end code
      next_free = clear + 2;
      code_bits = static_cast<int>(root) + 1;
      previous = -1;
      table_in_force_ = -1;
      full_since = 0;
      if (since >= spacing) {
        if ((status = note_place({acc, count, in, end}, pixel, true)) != st::ok) break;
        since = 0;
      }
      continue;
    }
    if (code > next_free || code - roots < clear - roots) {
      corrupt_ = true;
      break;
    }
    if (previous < 0) {
      if (code >= clear) {  // the first code after a clear code is a root
        corrupt_ = true;
        break;
      }
    } else if (next_free < kTable) {
      length[next_free] = static_cast<uint16_t>(length[previous] + 1);
      ++next_free;
      if (next_free >= (1u << code_bits) && code_bits < kLzwMaxBits) ++code_bits;
    } else {
      ++full_since;
    }
    pixel += length[code];
    previous = static_cast<int32_t>(code);
  }
  bits_ = {acc, count, in, end};
  last_end_ = last_end;
  next_free_ = next_free;
  code_bits_ = code_bits;
  previous_ = previous;
  pixel_ = pixel;
  stop_ = stop;
  since_ = since;
  full_since_ = full_since;
  if (status != st::ok) return status;
  if (over || gave_up_) {
    done_ = true;
    buffer_.reset();
  }
  return st::ok;
}

// A place where the next code is read: afresh after a clear code, else with the full table.
Status GifWalk::note_place(const Bits& b, uint64_t pixel, bool fresh) {
  if (index_.count == index_.capacity) return st::failed;  // never: the spacing bounds them
  if (!fresh && table_in_force_ < 0) {
    SQZ_TRY(keep_full_table(pixel));
    if (gave_up_ || tables_spent_) return st::ok;
  }
  GifRestart& r = index_.restarts[index_.count];
  const Place at = codes_.place(b.in);
  r.pixel = pixel;
  r.bits = b.count >= 64 ? b.acc : b.acc & ((uint64_t{1} << b.count) - 1);
  r.count = static_cast<uint8_t>(b.count);
  r.offset = at.offset;
  r.block_left = static_cast<uint16_t>(at.block_left);
  r.table = fresh ? kFresh : static_cast<uint8_t>(table_in_force_);
  ++index_.count;
  return st::ok;
}

// The full table, found by decoding from the last place up to this one.
Status GifWalk::keep_full_table(uint64_t pixel) {
  if (index_.tables_kept == kMaxTables) {
    (keep_tables_only_ ? tables_spent_ : gave_up_) = true;
    return st::ok;
  }
  Decoding d;
  if (!d.allocate(layout_.image.width)) return st::no_memory;
  RowDecoder decoder(file_, index_, index_.count, layout_.image.width, layout_.root_bits, *d.work,
                     d.line.get());
  decoder.restart(index_.restarts[index_.count - 1]);
  if (decoder.to_pixel(pixel) != st::ok || !decoder.table_full()) return st::short_read;
  auto& kept = index_.tables[index_.tables_kept];
  kept.reset(new (std::nothrow) Table);
  if (!kept) return st::no_memory;
  std::memcpy(kept.get(), &decoder.table(), sizeof(Table));
  table_in_force_ = static_cast<int32_t>(index_.tables_kept++);
  return st::ok;
}

namespace {

// The indices of a row as blue, green, red: four bytes a pixel from the table, each pixel's
// fourth byte overwritten by the next pixel, the last pixel three bytes.
void convert_row(const uint8_t* indices, uint32_t w, const uint8_t (*bgr)[4], uint8_t* out) {
  if (w == 0) return;
  for (uint32_t i = 0; i + 1 < w; ++i, out += 3) std::memcpy(out, bgr[indices[i]], 4);
  std::memcpy(out, bgr[indices[w - 1]], 3);
}

}  // namespace

GifFileRows::GifFileRows(std::string path, platform::File file, MemoryServices& services,
                         DamageNote* damage)
    : path_(std::move(path)), file_(std::move(file)), services_(services), damage_(damage) {}

GifFileRows::~GifFileRows() {
  record_rows_.reset();
  free_image_store(record_);
}

Status GifFileRows::start(SourceFacts& facts, RowOrder order) {
  if (!file_.is_open()) file_ = platform::File::open_read(path_);
  if (!file_.is_open()) return st::cannot_open;
  if (file_.seek(0) != 0) return st::cannot_open;
  ByteReader in;
  static_cast<void>(in.start(file_, 16384, 1024, true));
  SQZ_TRY(read_gif_layout(in, file_, layout_));
  top_first_ = order == RowOrder::top_first;
  next_ = 0;
  const uint32_t w = layout_.image.width, h = layout_.image.height;
  facts = SourceFacts{};
  facts.width = layout_.image.width;
  facts.height = layout_.image.height;
  facts.depth = 24;
  facts.top_down = top_first_;
  facts.descriptor = top_first_ ? 0x20 : 0;
  if (w == 0 || h == 0) return st::ok;  // no rows: the engine refuses the picture

  auto index = try_make_unique<GifIndex>();
  auto buffer = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kWalkBlock]);
  if (!index || !buffer) return st::no_memory;
  const uint64_t data = layout_.file_size > static_cast<uint64_t>(layout_.data_start)
                            ? layout_.file_size - static_cast<uint64_t>(layout_.data_start)
                            : 0;
  const uint64_t most_codes = data * 8 / (layout_.root_bits + 1u) + 2;
  index->spacing =
      static_cast<uint32_t>(std::max<uint64_t>(kLeastSpacing, most_codes / kMostPlaces + 1));
  index->capacity = static_cast<uint32_t>(most_codes / index->spacing + 2);
  index->restarts = try_make_unique<GifRestart[]>(index->capacity);
  if (!index->restarts) return st::no_memory;
  for (int i = 0; i < 256; ++i) {
    index->bgr[i][0] = layout_.palette[3 * i + 2];
    index->bgr[i][1] = layout_.palette[3 * i + 1];
    index->bgr[i][2] = layout_.palette[3 * i];
  }
  std::memcpy(index->blank, index->bgr[0], 3);
  // Rows that come top row first are found as they are asked for, the walk going on a step
  // ahead of them; bottom row first, the walk goes through the data now.
  auto walk = try_make_unique<GifWalk>(file_, layout_, *index, std::move(buffer), top_first_);
  if (!walk) return st::no_memory;
  SQZ_TRY(walk->advance(top_first_ ? 0 : UINT64_MAX));
  if (walk->gave_up()) {
    // Too many full tables: the picture is loaded, and its record's rows delivered.
    SQZ_TRY(open_gif_for_compression(path_, record_, memory_preference::extended, services_,
                                     damage_, &file_));
    record_rows_ = try_make_unique<RecordRows>(record_);
    if (!record_rows_) return st::no_memory;
    return record_rows_->start(facts, order);
  }
  index_ = std::move(index);
  walk_ = std::move(walk);
  publish_walk();
  return st::ok;
}

// After a step of the walk: what it has found, for the readers; after its last step, the damage
// it found is noted.
void GifFileRows::publish_walk() const {
  const bool done = walk_->done();
  frontier_.store(
      uint64_t{walk_->rows()} | uint64_t{index_->count} << 32 | (done ? uint64_t{1} << 63 : 0),
      std::memory_order_release);
  if (done && walk_->rows() < layout_.image.height && damage_)
    damage_->note(walk_->corrupt() ? kGifDataCorrupt : kGifDataEndsEarly);
}

bool GifFileRows::reads_rows_at() const {
  return record_rows_ ? record_rows_->reads_rows_at() : index_ != nullptr;
}

uint32_t GifFileRows::data_row_of(uint32_t d) const {
  const uint32_t h = layout_.image.height;
  const uint32_t y = top_first_ ? d : h - 1 - d;
  return layout_.image.interlaced() ? gif_interlaced_index(y, h) : y;
}

Status GifFileRows::read_rows(uint8_t* rows, uint32_t n) {
  if (record_rows_) return record_rows_->read_rows(rows, n);
  const size_t row_bytes = size_t{layout_.image.width} * 3;
  uint8_t* places[kRowsAtOnce];
  for (uint32_t k = 0; k < n; k += kRowsAtOnce) {
    const uint32_t m = std::min(kRowsAtOnce, n - k);
    for (uint32_t i = 0; i < m; ++i) places[i] = rows + row_bytes * (k + i);
    SQZ_TRY(read_rows_at(next_ + k, places, m));
  }
  next_ += n;
  return st::ok;
}

Status GifFileRows::skip_rows(uint32_t n) {
  if (record_rows_) return record_rows_->skip_rows(n);
  if (!index_) return st::failed;
  next_ += n;
  return st::ok;
}

// The walk taken on (by one thread at a time, under the lock) until the data rows below `rows`
// are known to be whole or not, a megapixel beyond them; then the rows known whole and the places
// noted so far. A reader whose rows are known does not wait for the walk: it takes a step itself
// when they are near the end of what is known and no other thread is walking.
Status GifFileRows::walk_to(uint32_t rows, uint32_t& whole, uint32_t& places) const {
  const uint64_t w = layout_.image.width;
  auto unpack = [&](uint64_t f) {
    whole = static_cast<uint32_t>(f);
    places = static_cast<uint32_t>(f >> 32) & 0x7FFFFFFF;
    return (f >> 63) != 0;
  };
  const bool done = unpack(frontier_.load(std::memory_order_acquire));
  if (done || whole >= rows) {
    if (!done && whole * w < rows * w + kWalkAhead / 2) {
      std::unique_lock<std::mutex> lock(walk_mutex_, std::try_to_lock);
      if (lock.owns_lock() && !walk_->done()) {
        SQZ_TRY(walk_->advance(rows * w + kWalkAhead));
        publish_walk();
      }
    }
    return st::ok;
  }
  std::lock_guard<std::mutex> lock(walk_mutex_);
  if (!walk_->done() && walk_->rows() < rows) {
    SQZ_TRY(walk_->advance(rows * w + kWalkAhead));
    publish_walk();
  }
  static_cast<void>(unpack(frontier_.load(std::memory_order_acquire)));
  return st::ok;
}

// The rows in the order of their data, in runs of rows that follow one another there; rows past
// what the data decodes take the colour of index 0.
Status GifFileRows::read_rows_at(uint32_t first, uint8_t* const* rows, uint32_t n) const {
  if (record_rows_) return record_rows_->read_rows_at(first, rows, n);
  if (!index_) return st::failed;
  const uint32_t w = layout_.image.width, h = layout_.image.height;
  if (uint64_t{first} + n > h) return st::short_read;
  struct Wanted {
    uint32_t data_row, at;
  };
  Wanted wanted[kRowsAtOnce];
  Decoding d;
  std::optional<RowDecoder> decoder;
  for (uint32_t k = 0; k < n; k += kRowsAtOnce) {
    const uint32_t m = std::min(kRowsAtOnce, n - k);
    for (uint32_t i = 0; i < m; ++i) wanted[i] = {data_row_of(first + k + i), k + i};
    std::sort(wanted, wanted + m,
              [](const Wanted& a, const Wanted& b) { return a.data_row < b.data_row; });
    uint32_t whole, places;
    SQZ_TRY(walk_to(wanted[m - 1].data_row + 1, whole, places));
    if (!decoder) {
      if (!d.allocate(w)) return st::no_memory;
      decoder.emplace(file_, *index_, places, w, layout_.root_bits, *d.work, d.line.get());
    }
    decoder->more_places(places);
    for (uint32_t i = 0; i < m; ++i) {
      const Wanted& row = wanted[i];
      uint8_t* out = rows[row.at];
      if (row.data_row >= whole) {
        for (uint32_t x = 0; x < w; ++x) std::memcpy(out + 3 * size_t{x}, index_->blank, 3);
        continue;
      }
      if (i == 0 || wanted[i - 1].data_row + 1 != row.data_row)
        if (decoder->seek_row(row.data_row) != st::ok) return st::short_read;
      const uint8_t* indices;
      if (decoder->next_row(indices) != st::ok) return st::short_read;
      convert_row(indices, w, index_->bgr, out);
    }
  }
  return st::ok;
}
