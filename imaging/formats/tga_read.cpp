#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/byte_reader.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/pixels.h"
#include "imaging/formats/run_length.h"
#include "imaging/formats/tga.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_store.h"
#include "imaging/store/memory_providers.h"

namespace {

// What the damage notes say.
constexpr char kDataEndsEarly[] = "data ends early";
constexpr char kPacketPastTheEnd[] = "a run-length packet runs past the end of the picture";

// Reads a colour map the standard TGA way: entry k goes to slot first + k.
void store_colour_map(const uint8_t* map, const TgaHeader& h, uint8_t* palette) {
  const uint32_t entry_bytes = (h.map_entry_bits + 7u) / 8u;
  for (uint32_t k = 0; k < h.map_length; ++k) {
    uint32_t slot = uint32_t{h.map_first} + k;
    if (slot >= 256) break;
    const uint8_t* e = map + k * entry_bytes;
    uint8_t* p = palette + 3 * slot;
    if (h.map_entry_bits >= 24) {
      p[0] = e[2];
      p[1] = e[1];
      p[2] = e[0];
    } else if (entry_bytes == 2) {
      uint16_t w = get_le16(e);
      p[0] = expand5((w >> 10) & 31);
      p[1] = expand5((w >> 5) & 31);
      p[2] = expand5(w & 31);
    }
  }
}

// Turns a row of width pixels of pixel_bytes each end for end: a row stored right to left
// becomes one that runs left to right.
void mirror_row(uint8_t* row, uint32_t width, size_t pixel_bytes) {
  if (width < 2) return;
  uint8_t* a = row;
  uint8_t* b = row + (width - 1) * pixel_bytes;
  for (; a < b; a += pixel_bytes, b -= pixel_bytes) std::swap_ranges(a, a + pixel_bytes, b);
}

}  // namespace

void parse_tga_header(const uint8_t* b, TgaHeader& h) {
  h.id_length = b[0];
  h.colour_map_type = b[1];
  h.image_type = b[2];
  h.map_first = get_le16(b + 3);
  h.map_length = get_le16(b + 5);
  h.map_entry_bits = b[7];
  h.x_origin = get_le16(b + 8);
  h.y_origin = get_le16(b + 10);
  h.width = get_le16(b + 12);
  h.height = get_le16(b + 14);
  h.depth = b[16];
  h.descriptor = b[17];
}

bool tga_right_to_left(const TgaHeader& h) {
  return (h.descriptor & 0x10) != 0;
}

bool tga_grey_with_alpha(const TgaHeader& h) {
  return (h.image_type == 3 || h.image_type == 11) && h.depth == 16;
}

bool tga_file_grey_with_alpha(const platform::File& file) {
  uint8_t raw[kTgaHeaderSize];
  const platform::File::Piece header{raw, sizeof raw};
  if (!file.is_open() || file.read_at(&header, 1, 0) != sizeof raw) return false;
  TgaHeader h;
  parse_tga_header(raw, h);
  return tga_header_types_ok(h) && tga_grey_with_alpha(h);
}

bool tga_header_types_ok(const TgaHeader& h) {
  if (h.colour_map_type > 1) return false;
  uint8_t t = h.image_type;
  if (t != 1 && t != 2 && t != 3 && t != 9 && t != 10 && t != 11) return false;
  if ((t == 1 || t == 9) && (h.colour_map_type != 1 || h.depth != 8)) return false;
  return true;
}

bool tga_length_holds_picture(const TgaHeader& h, uint64_t file_size) {
  const uint64_t pixels = uint64_t{h.width} * h.height, pixel_bytes = (h.depth + 7u) / 8u;
  const uint64_t data =
      h.image_type >= 9 ? (pixels + 127) / 128 * (1 + pixel_bytes) : pixels * pixel_bytes;
  const uint64_t start = static_cast<uint64_t>(tga_pixel_data_offset(h));
  return file_size >= start && file_size - start >= data;
}

int64_t tga_pixel_data_offset(const TgaHeader& h) {
  const int64_t entry_bytes = (h.map_entry_bits + 7) / 8;
  const int64_t map_bytes = h.colour_map_type == 1 ? h.map_length * entry_bytes : 0;
  return int64_t{kTgaHeaderSize} + h.id_length + map_bytes;
}

namespace {

// The palette of a TGA file, read where the colour map starts: the map of a colour-mapped picture
// of at most 8 bits, the grey ramp of grey pictures and of true-colour ones of at most 8 bits;
// count gets the entries that count.
Status read_tga_palette(platform::File& file, const TgaHeader& h, uint8_t* palette,
                        uint16_t& count) {
  const uint64_t map_bytes = uint64_t{h.map_length} * ((h.map_entry_bits + 7u) / 8u);
  const bool mapped = h.image_type == 1 || h.image_type == 9;
  std::memset(palette, 0, 768);
  if (mapped && h.map_length != 0 && h.depth <= 8) {
    // A map longer than the rest of the file is refused before it is allocated.
    const int64_t left = file.length() - file.tell();
    if (left < 0 || map_bytes > static_cast<uint64_t>(left)) return st::short_read;
    std::unique_ptr<uint8_t[]> map = try_make_unique<uint8_t[]>(static_cast<size_t>(map_bytes));
    if (!map) return st::no_memory;
    if (file.read(map.get(), map_bytes) != map_bytes) return st::short_read;
    store_colour_map(map.get(), h, palette);
  }
  const bool grey_ramp = h.image_type == 3 || h.image_type == 11 ||
                         ((h.image_type == 2 || h.image_type == 10) && h.depth <= 8);
  if (grey_ramp) {
    for (int i = 0; i < 256; ++i)
      palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
    count = 256;
  } else {
    count = mapped ? h.map_length : 0;
  }
  return st::ok;
}

// Bits per pixel of the record a file loads into: a grey pixel with an alpha byte keeps its grey
// byte.
uint16_t tga_record_bits(const TgaHeader& h) {
  return tga_grey_with_alpha(h) ? 8 : h.depth;
}

// The record's fields for the file's picture; a record without a store, or with one of another
// size, starts anew at the given position.
void describe_tga_record(ImageRecord& r, const TgaHeader& h, const std::string& path,
                         int64_t file_size, int16_t x, int16_t y) {
  if (holds_store(r) &&
      (r.width != h.width || r.height != h.height || r.bits_per_pixel != tga_record_bits(h)))
    free_image_store(r);
  if (!holds_store(r)) {
    init_image_record(r, h.width, h.height, tga_record_bits(h));
    r.x_position = x;
    r.y_position = y;
  }
  r.source_size = file_size < 0 ? 0 : static_cast<uint64_t>(file_size);
  // Lines stored right to left are turned round as they are loaded: every line runs left to
  // right.
  r.orientation = static_cast<uint8_t>((h.descriptor >> 4) & 2);
  r.flags = static_cast<uint16_t>(tga_grey_with_alpha(h) ? r.flags | image_flag::grey
                                                         : r.flags & ~image_flag::grey);
  const bool mapped = h.image_type == 1 || h.image_type == 9;
  r.colour_order = (mapped && h.colour_map_type == 1 && h.depth <= 8) ? 0 : 1;
  r.format = format_id::tga;
  r.source_name = name_part(path);
}

// Whether a file of file_size bytes could describe the picture at all, raw or in run-length
// packets of 128 pixels, each a header byte and one pixel. A store is not allocated (nor
// zero-filled) for a picture no file of that length could hold.
bool could_hold_picture(const TgaHeader& h, int64_t file_size, int64_t data_start) {
  const uint64_t pixels = uint64_t{h.width} * h.height, pixel_bytes = (h.depth + 7u) / 8u;
  const uint64_t least = std::min(pixels * pixel_bytes, (pixels + 127) / 128 * (1 + pixel_bytes));
  return file_size >= data_start && static_cast<uint64_t>(file_size - data_start) >= least;
}

// Loads the lines in file order from the pixel data on; lines past the end of a short file stay
// as the store holds them, and a packet that runs on past the last line is cut there, each noted
// in damage. When the buffers cannot be had, a store allocated for the load goes.
Status load_tga_lines(platform::File& file, const TgaHeader& h, ImageRecord& r, bool allocated_here,
                      DamageNote* damage) {
  const uint32_t pixel_bytes = (h.depth + 7u) / 8u;
  const size_t line_bytes = size_t{h.width} * pixel_bytes;
  std::unique_ptr<uint8_t[]> line =
      try_make_unique<uint8_t[]>(std::max<size_t>((size_t{h.width} + 3) * 4, line_bytes));
  const bool encoded = h.image_type >= 9;
  TgaRunDecoder decoder;
  if (!line || (encoded && !decoder.start(file, pixel_bytes))) {
    if (allocated_here) free_image_store(r);
    return line ? st::failed : st::no_memory;
  }
  ByteReader reader;
  // Without a buffer the lines are read from the file directly.
  static_cast<void>(reader.start(file, 61440, 1024, false));
  for (int32_t j = 0; j < h.height; ++j) {
    size_t got =
        encoded ? decoder.decode(line.get(), line_bytes) : reader.read(line.get(), line_bytes);
    if (got < line_bytes) {
      if (damage) damage->note(kDataEndsEarly);
      return st::ok;
    }
    size_t stored_pixel_bytes = pixel_bytes;
    if (tga_grey_with_alpha(h)) {  // the grey byte of each pixel, the alpha byte after it dropped
      for (uint32_t i = 0; i < h.width; ++i) line[i] = line[2 * size_t{i}];
      stored_pixel_bytes = 1;
    }
    const size_t stored_bytes = size_t{h.width} * stored_pixel_bytes;
    if (tga_right_to_left(h)) mirror_row(line.get(), h.width, stored_pixel_bytes);
    SQZ_TRY(write_image_line(r, line.get(), j, static_cast<uint32_t>(stored_bytes)));
  }
  if (damage && encoded && decoder.inside_packet()) damage->note(kPacketPastTheEnd);
  return st::ok;
}

}  // namespace

Status read_tga(const std::string& path, ImageRecord& r, int mode, uint16_t preference, int16_t x,
                int16_t y, MemoryServices& services, DamageNote* damage,
                const platform::File* open) {
  platform::File file;
  SQZ_TRY(open_reader_source(path, r, file, open));
  uint8_t raw[kTgaHeaderSize];
  if (file.read(raw, sizeof raw) != sizeof raw) return st::short_read;
  TgaHeader h;
  parse_tga_header(raw, h);
  if (!tga_header_types_ok(h)) return st::bad_file;
  uint8_t id[255];
  if (h.id_length && file.read(id, h.id_length) != h.id_length) return st::short_read;
  uint8_t palette[768];
  uint16_t palette_count = 0;
  SQZ_TRY(read_tga_palette(file, h, palette, palette_count));
  const int64_t data_start = tga_pixel_data_offset(h);
  if (file.seek(data_start) != data_start) return st::seek_failed;

  if ((mode & kLoadLines) && !could_hold_picture(h, file.length(), data_start))
    return st::short_read;
  describe_tga_record(r, h, path, file.length(), x, y);
  std::memcpy(r.palette, palette, sizeof palette);
  r.palette_count = palette_count;
  bool allocated_here = false;
  if ((mode & kLoadLines) && !holds_store(r)) {
    SQZ_TRY(allocate_image_store(r, preference, services));
    allocated_here = true;
  }
  if (x == 0 && y == 0) {
    r.x_position = static_cast<int16_t>(h.x_origin);
    r.y_position = static_cast<int16_t>(h.y_origin);
  }
  if (!(mode & kLoadLines)) return st::ok;  // the header fields only
  return load_tga_lines(file, h, r, allocated_here, damage);
}

Status open_tga_for_compression(const std::string& path, ImageRecord& r, uint16_t preference,
                                MemoryServices& services, DamageNote* damage,
                                const platform::File* open) {
  r = ImageRecord{};
  init_image_record(r, 0, 0, 24);
  if (read_tga(path, r, kLoadLines, preference, 0, 0, services, damage, open) != st::ok)
    return st::failed;
  return st::ok;
}

Status TgaFileRows::start(SourceFacts& facts, RowOrder order) {
  if (!file_.is_open()) file_ = platform::File::open_read(path_);
  if (!file_.is_open()) return st::source_open_failed;
  uint8_t raw[kTgaHeaderSize];
  if (file_.seek(0) != 0 || file_.read(raw, sizeof raw) != sizeof raw) return st::short_read;
  TgaHeader h;
  parse_tga_header(raw, h);
  data_start_ = tga_pixel_data_offset(h);
  if (file_.seek(data_start_) != data_start_) return st::short_read;
  const bool top_down = (h.descriptor & 0x30) > 0x10;
  backwards_ = order == RowOrder::top_first && !top_down;
  facts = SourceFacts{};
  facts.width = h.width;
  facts.height = h.height;
  facts.depth = h.depth;
  facts.top_down = top_down || backwards_;
  facts.image_type = h.image_type;
  facts.map_first = h.map_first;
  facts.map_length = h.map_length;
  facts.map_entry_bits = h.map_entry_bits;
  facts.x_origin = h.x_origin;
  facts.y_origin = h.y_origin;
  // Rows stored right to left are turned round as they are read: they run left to right.
  right_to_left_ = tga_right_to_left(h);
  const uint8_t origin = static_cast<uint8_t>(h.descriptor & ~0x10);
  facts.descriptor = backwards_ ? static_cast<uint8_t>(origin | 0x20) : origin;
  pixel_bytes_ = h.depth / 8u;
  row_bytes_ = size_t{h.width} * pixel_bytes_;
  width_ = h.width;
  height_ = h.height;
  next_row_ = int32_t{h.height} - 1;
  rows_read_ = 0;
  row_starts_.reset();
  encoded_ = h.image_type >= 9;
  if (encoded_ && !decoder_.start(file_, h.depth / 8u)) return st::no_memory;
  return st::ok;
}

Status TgaFileRows::read_rows(uint8_t* rows, uint32_t n) {
  if (backwards_) return read_backwards(rows, n);
  const size_t want = n * row_bytes_;
  const size_t got = encoded_ ? decoder_.decode(rows, want) : file_.read(rows, want);
  if (got != want) return st::short_read;
  turn_rows(rows, n);
  rows_read_ += n;
  if (rows_read_ == height_) note_packet_past_the_end();
  return st::ok;
}

// Raw rows from the first-th delivered on, each row into its buffer in one read of the file's
// rows: in file order, or from the end of the file backwards (the buffers in reverse).
Status TgaFileRows::read_rows_at(uint32_t first, uint8_t* const* rows, uint32_t n) const {
  if (encoded_) return st::failed;
  if (n == 0) return st::ok;
  if (uint64_t{first} + n > height_) return st::short_read;
  platform::File::Piece pieces[kRowsAtOnce];
  for (uint32_t k = 0; k < n; k += kRowsAtOnce) {
    const uint32_t m = std::min(kRowsAtOnce, n - k);
    // The file row of the first (backwards: the last) of the m rows.
    const uint32_t d = first + k;
    const uint32_t file_row = backwards_ ? height_ - d - m : d;
    for (uint32_t i = 0; i < m; ++i)
      pieces[i] = {backwards_ ? rows[k + m - 1 - i] : rows[k + i], row_bytes_};
    const int64_t at = data_start_ + int64_t{file_row} * static_cast<int64_t>(row_bytes_);
    if (file_.read_at(pieces, static_cast<int>(m), at) != size_t{m} * row_bytes_)
      return st::short_read;
    if (right_to_left_)
      for (uint32_t i = 0; i < m; ++i) turn_rows(rows[k + i], 1);
  }
  return st::ok;
}

void TgaFileRows::turn_rows(uint8_t* rows, uint32_t n) const {
  if (!right_to_left_) return;
  for (uint32_t i = 0; i < n; ++i) mirror_row(rows + i * row_bytes_, width_, pixel_bytes_);
}

Status TgaFileRows::skip_rows(uint32_t n) {
  if (encoded_) return st::failed;
  rows_read_ += n;
  if (backwards_) {
    next_row_ -= static_cast<int32_t>(n);
    return st::ok;
  }
  const int64_t at = data_start_ + int64_t{rows_read_} * static_cast<int64_t>(row_bytes_);
  return file_.seek(at) == at ? st::ok : st::short_read;
}

// After the last row: a packet that goes on is damage; its other pixels are never read.
void TgaFileRows::note_packet_past_the_end() {
  if (damage_ && encoded_ && decoder_.inside_packet()) damage_->note(kPacketPastTheEnd);
}

// One walk through the run-length data notes where each row starts; short_read when the data
// ends before the last row does.
Status TgaFileRows::find_row_starts() {
  std::unique_ptr<TgaRunMark[]> starts = try_make_unique<TgaRunMark[]>(height_);
  if (!starts) return st::no_memory;
  if (!decoder_.resume({data_start_, 0})) return st::short_read;
  for (uint32_t y = 0; y < height_; ++y) {
    starts[y] = decoder_.mark();
    if (decoder_.skip_pixels(width_) != width_) return st::short_read;
  }
  note_packet_past_the_end();
  row_starts_ = std::move(starts);
  return st::ok;
}

// The n file rows above the ones delivered so far, the topmost first: raw rows each read into
// its place, run-length rows decoded as one block and then turned over.
Status TgaFileRows::read_backwards(uint8_t* rows, uint32_t n) {
  if (n == 0) return st::ok;
  if (static_cast<int64_t>(n) > int64_t{next_row_} + 1) return st::short_read;
  const int32_t first = next_row_ - static_cast<int32_t>(n) + 1;
  const size_t want = n * row_bytes_;
  size_t got = 0;
  if (!encoded_) {  // each row straight into its place
    const uint32_t delivered = static_cast<uint32_t>(int32_t{height_} - 1 - next_row_);
    uint8_t* places[kRowsAtOnce];
    for (uint32_t k = 0; k < n; k += kRowsAtOnce) {
      const uint32_t m = std::min(kRowsAtOnce, n - k);
      for (uint32_t i = 0; i < m; ++i) places[i] = rows + (k + i) * row_bytes_;
      SQZ_TRY(read_rows_at(delivered + k, places, m));
    }
    next_row_ = first - 1;
    return st::ok;
  }
  if (!row_starts_) SQZ_TRY(find_row_starts());
  if (decoder_.resume(row_starts_[first])) got = decoder_.decode(rows, want);
  if (got != want) return st::short_read;
  turn_rows(rows, n);
  for (uint32_t i = 0, j = n - 1; i < j; ++i, --j)
    std::swap_ranges(rows + i * row_bytes_, rows + (i + 1) * row_bytes_, rows + j * row_bytes_);
  next_row_ = first - 1;
  return st::ok;
}
