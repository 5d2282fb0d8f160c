#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/byte_reader.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/palette.h"
#include "imaging/formats/pixels.h"
#include "imaging/formats/run_length.h"
#include "imaging/store/image_store.h"

namespace {

// How stored pixels become record pixels.
enum class PixelForm {
  as_stored,      // palette indices, 5-5-5 words, blue-green-red, blue-green-red-x
  from_565,       // 5-6-5 words to blue, green, red
  channel_bytes,  // 32-bit pixels with red, green and blue in other bytes, to blue-green-red-0
  channel_masks   // 16- or 32-bit pixels of other contiguous masks, to blue, green, red
};

// A channel of a pixel word: its bits are (word >> shift) & top, scaled from 0..top to 0..255.
struct ChannelMask {
  unsigned shift = 0;
  uint32_t top = 1;
};

// What the headers say the picture is, once they have been found usable.
struct BmpPicture {
  uint16_t width = 0, height = 0;
  bool top_down = false;
  uint16_t bits = 0;         // as stored
  uint16_t record_bits = 0;  // as loaded
  uint32_t compression = 0;
  PixelForm form = PixelForm::as_stored;
  ChannelBytes channels{2, 1, 0};
  ChannelMask masks[3];          // red, green, blue
  uint32_t row_bytes = 0;        // of a stored row
  uint64_t headers_end = 0;      // where the information header (and any masks after it) ends
  uint32_t entry_bytes = 4;      // of a palette entry
  uint32_t colours = 0;          // palette entries read
  bool palette_missing = false;  // an indexed picture whose palette has no room before the pixels
  uint64_t data_offset = 0;
};

// The byte that an 8-bit mask covers, or -1.
int mask_byte(uint32_t mask) {
  for (int k = 0; k < 4; ++k)
    if (mask == 0xFFu << (8 * k)) return k;
  return -1;
}

// A mask of one run of set bits: its shift and its largest value; false for 0 or a mask with
// gaps.
bool contiguous(uint32_t mask, ChannelMask& c) {
  if (mask == 0) return false;
  c.shift = static_cast<unsigned>(std::countr_zero(mask));
  c.top = mask >> c.shift;
  return (c.top & (c.top + 1)) == 0;
}

// Which masks the reader takes: any red, green and blue masks of one run of bits each that do
// not overlap and lie inside the pixel (alpha is dropped). 5-5-5 stays a 16-bit record, 5-6-5
// and the masks of whole bytes keep their own conversions, the others are scaled to 8 bits.
Status choose_pixel_form(const BmpInfoHeader& info, BmpPicture& p) {
  p.record_bits = p.bits;
  if (info.compression != bmp_compression::bit_fields &&
      info.compression != bmp_compression::alpha_bit_fields)
    return st::ok;
  const uint32_t r = info.red_mask, g = info.green_mask, b = info.blue_mask;
  const uint64_t inside = (uint64_t{1} << p.bits) - 1;
  if ((r & g) || (g & b) || (r & b) || ((uint64_t{r} | g | b) & ~inside)) return st::bad_file;
  for (int k = 0; k < 3; ++k)
    if (!contiguous(k == 0 ? r : k == 1 ? g : b, p.masks[k])) return st::bad_file;
  if (p.bits == 16) {
    if (r == 0x7C00 && g == 0x03E0 && b == 0x001F) return st::ok;
    p.form =
        r == 0xF800 && g == 0x07E0 && b == 0x001F ? PixelForm::from_565 : PixelForm::channel_masks;
    p.record_bits = 24;
    return st::ok;
  }
  const int rb = mask_byte(r), gb = mask_byte(g), bb = mask_byte(b);
  if (rb < 0 || gb < 0 || bb < 0) {
    p.form = PixelForm::channel_masks;
    p.record_bits = 24;
    return st::ok;
  }
  p.channels = ChannelBytes{uint8_t(rb), uint8_t(gb), uint8_t(bb)};
  if (!(rb == 2 && gb == 1 && bb == 0)) p.form = PixelForm::channel_bytes;
  return st::ok;
}

// A picture of no columns or no rows is refused as the compression driver refuses it.
Status check_geometry(const BmpInfoHeader& info, BmpPicture& p) {
  if (info.width < 0 || info.width > 0xFFFF) return st::bad_file;
  const int64_t height = info.height;
  p.top_down = height < 0;
  const int64_t rows = p.top_down ? -height : height;
  if (rows > 0xFFFF) return st::bad_file;
  if (info.width == 0 || rows == 0) return st::bad_source_geometry;
  p.width = static_cast<uint16_t>(info.width);
  p.height = static_cast<uint16_t>(rows);
  if (info.planes != 1) return st::bad_file;
  p.bits = info.bits;
  switch (p.bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return st::bad_file;
  }
  p.compression = info.compression;
  switch (p.compression) {
    case bmp_compression::none:
      break;
    case bmp_compression::rle8:
    case bmp_compression::rle4:
      // Run-length coded rows are bottom-up by definition.
      if (p.bits != (p.compression == bmp_compression::rle8 ? 8 : 4) || p.top_down)
        return st::bad_file;
      break;
    case bmp_compression::bit_fields:
    case bmp_compression::alpha_bit_fields:
      // The OS/2 2.x headers give 3 another meaning (Huffman-coded bi-level rows).
      if ((p.bits != 16 && p.bits != 32) || info.header_size == 16 || info.header_size == 64)
        return st::bad_file;
      break;
    default:
      return st::bad_file;  // JPEG, PNG, and the compressions of OS/2 2.x
  }
  p.row_bytes = bmp_row_bytes(p.width, p.bits);
  return choose_pixel_form(info, p);
}

// The palette's place and size, and whether the pixel data lies inside the file. A palette
// that runs past the end of the file is the short read it would be.
Status check_layout(const BmpInfoHeader& info, const BmpFileHeader& fh, uint64_t file_size,
                    BmpPicture& p) {
  p.data_offset = fh.data_offset;
  if (p.data_offset < p.headers_end) return st::bad_file;
  if (p.bits <= 8) {
    p.entry_bytes = info.header_size == kBmpCoreHeaderSize ? 3 : 4;
    const uint32_t full = 1u << p.bits;
    p.colours = info.colours_used > 0 && info.colours_used < full ? info.colours_used : full;
    // The palette ends where the pixels begin.
    const uint64_t room = (p.data_offset - p.headers_end) / p.entry_bytes;
    p.colours = static_cast<uint32_t>(std::min<uint64_t>(p.colours, room));
    p.palette_missing = p.colours == 0;
    if (p.headers_end + uint64_t{p.colours} * p.entry_bytes > file_size) return st::short_read;
  }
  if (p.data_offset > file_size) return st::bad_file;
  const uint64_t data = file_size - p.data_offset;
  if (p.compression == bmp_compression::rle8 || p.compression == bmp_compression::rle4) {
    // Each pair of bytes describes at most 255 pixels (an encoded run) or the rest of one row (an
    // end of row). Pixels passed over by deltas, or left after an early end of the bitmap, are
    // described by nothing: a picture larger than its data could describe otherwise is refused
    // before it is given any storage.
    const uint64_t most = (data / 2 + 1) * std::max<uint64_t>(255, p.width);
    if (uint64_t{p.width} * p.height > most) return st::short_read;
    return st::ok;
  }
  // The last row's padding may be missing; every pixel must be there.
  const uint64_t last_row = (uint64_t{p.width} * p.bits + 7) / 8;
  if (uint64_t{p.row_bytes} * (p.height - 1u) + last_row > data) return st::short_read;
  return st::ok;
}

// Reads both headers and any masks after a 40-byte header; the file is left after them.
Status read_headers(platform::File& file, BmpFileHeader& fh, BmpInfoHeader& info,
                    uint64_t& headers_end) {
  uint8_t raw[kBmpFileHeaderSize + kBmpLargestHeader];
  if (file.read(raw, kBmpFileHeaderSize) != kBmpFileHeaderSize || raw[0] != 'B' || raw[1] != 'M')
    return st::bad_file;
  parse_bmp_file_header(raw, fh);
  uint8_t* ih = raw + kBmpFileHeaderSize;
  if (file.read(ih, 4) != 4) return st::bad_file;
  const uint32_t size = get_le32(ih);
  if (size < kBmpCoreHeaderSize || (size > kBmpCoreHeaderSize && size < 16)) return st::bad_file;
  const uint32_t held = std::min(size, kBmpLargestHeader);
  if (file.read(ih + 4, held - 4) != held - 4) return st::bad_file;
  parse_bmp_info_header(ih, held, info);
  info.header_size = size;
  headers_end = kBmpFileHeaderSize + uint64_t{size};
  const bool alpha = info.compression == bmp_compression::alpha_bit_fields;
  if ((info.compression == bmp_compression::bit_fields || alpha) && size < 52) {
    // The red, green and blue masks (and alpha's) follow a header that has no room for them.
    uint8_t masks[16];
    const size_t mask_bytes = alpha ? 16 : 12;
    if (file.seek(static_cast<int64_t>(headers_end)) != static_cast<int64_t>(headers_end) ||
        file.read(masks, mask_bytes) != mask_bytes)
      return st::bad_file;
    info.red_mask = get_le32(masks);
    info.green_mask = get_le32(masks + 4);
    info.blue_mask = get_le32(masks + 8);
    headers_end += mask_bytes;
  }
  return st::ok;
}

Status read_bmp_palette(platform::File& file, const BmpPicture& p, uint8_t* palette) {
  if (p.colours == 0) return st::ok;
  uint8_t table[256 * 4];
  const size_t bytes = size_t{p.colours} * p.entry_bytes;
  const int64_t at = static_cast<int64_t>(p.headers_end);
  if (file.seek(at) != at) return st::seek_failed;
  if (file.read(table, bytes) != bytes) return st::short_read;
  read_palette(table, p.colours, p.entry_bytes == 3 ? kBgrPalette : kBgr0Palette, palette);
  return st::ok;
}

// Pixels of 16 or 32 bits under the picture's masks as blue, green, red, each channel scaled
// from its bits to 8 with rounding.
void bgr_from_masks(const BmpPicture& p, const uint8_t* row, uint8_t* line) {
  const size_t step = p.bits / 8;
  for (uint32_t i = 0; i < p.width; ++i, row += step, line += 3) {
    const uint32_t v = p.bits == 16 ? get_le16(row) : get_le32(row);
    for (int k = 0; k < 3; ++k) {
      const ChannelMask& m = p.masks[k];
      const uint64_t c = (v >> m.shift) & m.top;
      line[2 - k] = static_cast<uint8_t>((c * 255 + m.top / 2) / m.top);
    }
  }
}

void to_record_line(const BmpPicture& p, const uint8_t* row, uint8_t* line, uint32_t line_bytes) {
  switch (p.form) {
    case PixelForm::as_stored:
      std::memcpy(line, row, line_bytes);
      return;
    case PixelForm::from_565:
      for (uint32_t i = 0; i < p.width; ++i) bgr_from_565(get_le16(row + 2 * i), line + 3 * i);
      return;
    case PixelForm::channel_bytes:
      bgr0_from_channel_bytes(row, p.width, p.channels, line);
      return;
    case PixelForm::channel_masks:
      bgr_from_masks(p, row, line);
      return;
  }
}

// The reader's part of source-file storage: the open file and where its pixels start; for a
// picture whose record lines are made from what the file holds, the picture, the bytes of a
// record line and, for run-length data, where each row's codes start.
struct BmpFetchBlock {
  platform::File file;
  uint64_t data_offset = 0;
  uint64_t image_bytes = 0;   // of the stored rows, or of the record lines made
  uint64_t stored_bytes = 0;  // of the stored rows
  uint64_t pixels_end = 0;    // where the last row's pixels end (its padding may be missing)
  BmpPicture picture;
  uint32_t line_bytes = 0;
  std::vector<BmpRunMark> row_starts;  // file order
};

// Bytes read from the file at offset of the pixel data into the pieces; where the file lacks
// the last row's padding, zeros, as a load pads it.
size_t read_padded(const BmpFetchBlock& b, uint64_t offset, const platform::File::Piece* pieces,
                   int count) {
  size_t want = 0;
  for (int i = 0; i < count; ++i) want += pieces[i].n;
  const size_t got = b.file.read_at(pieces, count, static_cast<int64_t>(b.data_offset + offset));
  if (got >= want || offset + got < b.pixels_end || offset >= b.stored_bytes) return got;
  const size_t to = static_cast<size_t>(std::min<uint64_t>(want, b.stored_bytes - offset));
  size_t at = 0;
  for (int i = 0; i < count && at < to; at += pieces[i].n, ++i) {
    const size_t from = std::max(at, got), end = std::min(at + pieces[i].n, to);
    if (from < end) std::memset(static_cast<uint8_t*>(pieces[i].buf) + (from - at), 0, end - from);
  }
  return std::max(got, to);
}

int32_t fetch_bmp_rows(int, uint64_t offset, uint8_t* window, uint32_t count, void* block) {
  const platform::File::Piece piece{window, std::min<uint32_t>(count, 0x7FFFFFFF)};
  return static_cast<int32_t>(read_padded(*static_cast<BmpFetchBlock*>(block), offset, &piece, 1));
}

size_t fetch_bmp_rows_at(const void* block, uint64_t offset, const platform::File::Piece* pieces,
                         int count) {
  return read_padded(*static_cast<const BmpFetchBlock*>(block), offset, pieces, count);
}

void close_bmp_rows(int, void* block) {
  static_cast<BmpFetchBlock*>(block)->file.close();
}

// Record lines first to first + n - 1 (line 0 the file's first row) into out, n x line_bytes
// zeros before: uncompressed rows read in one piece into raw and converted, run-length rows
// decoded from where the first of them starts.
bool make_bmp_lines(const BmpFetchBlock& b, uint32_t first, uint32_t n, uint8_t* out, uint8_t* raw,
                    uint8_t* indices) {
  const BmpPicture& p = b.picture;
  if (!b.row_starts.empty()) {
    BmpRunDecoder decoder;
    if (!decoder.start_at(b.file, static_cast<int64_t>(b.data_offset), p.bits, p.width,
                          b.row_starts[first]))
      return false;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* line = out + size_t{i} * b.line_bytes;
      decoder.next_row(indices);
      if (p.bits == 8) {
        std::memcpy(line, indices, p.width);
      } else {
        pack_indices(indices, p.width, p.bits, line);
      }
    }
    return true;
  }
  const platform::File::Piece piece{raw, size_t{n} * p.row_bytes};
  const uint64_t at = uint64_t{first} * p.row_bytes;
  if (read_padded(b, at, &piece, 1) != piece.n) return false;
  for (uint32_t i = 0; i < n; ++i)
    to_record_line(p, raw + size_t{i} * p.row_bytes, out + size_t{i} * b.line_bytes, b.line_bytes);
  return true;
}

// The record lines made from offset of the lines on, into the pieces, a run of lines at a time.
size_t fetch_made_lines_at(const void* block, uint64_t offset, const platform::File::Piece* pieces,
                           int count) {
  const auto& b = *static_cast<const BmpFetchBlock*>(block);
  const uint32_t line = b.line_bytes;
  size_t want = 0;
  for (int i = 0; i < count; ++i) want += pieces[i].n;
  const uint64_t end = std::min<uint64_t>(offset + want, b.image_bytes);
  if (offset >= end) return 0;
  const uint32_t first = static_cast<uint32_t>(offset / line);
  const uint32_t last = static_cast<uint32_t>((end - 1) / line);
  // The scratch blocks hold the lines asked for, a run of them at most.
  const uint32_t at_once = std::min(last - first + 1, std::clamp<uint32_t>(262144 / line, 1, 64));
  auto lines = try_make_unique<uint8_t[]>(size_t{at_once} * line);
  auto raw = try_make_unique<uint8_t[]>(size_t{at_once} * b.picture.row_bytes);
  auto indices = try_make_unique<uint8_t[]>(size_t{b.picture.width} + 8);
  if (!lines || !raw || !indices) return 0;
  size_t done = 0;
  int piece = 0;
  size_t into = 0;  // bytes of pieces[piece] filled
  for (uint32_t y = first; y <= last;) {
    const uint32_t n = std::min(at_once, last - y + 1);
    std::memset(lines.get(), 0, size_t{n} * line);
    if (!make_bmp_lines(b, y, n, lines.get(), raw.get(), indices.get())) break;
    const uint64_t from = std::max<uint64_t>(offset, uint64_t{y} * line);
    const uint64_t to = std::min<uint64_t>(end, uint64_t{y + n} * line);
    const uint8_t* src = lines.get() + (from - uint64_t{y} * line);
    for (uint64_t left = to - from; left > 0 && piece < count;) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(left, pieces[piece].n - into));
      std::memcpy(static_cast<uint8_t*>(pieces[piece].buf) + into, src, k);
      src += k, left -= k, into += k, done += k;
      if (into == pieces[piece].n) ++piece, into = 0;
    }
    y += n;
  }
  return done;
}

int32_t fetch_made_lines(int, uint64_t offset, uint8_t* window, uint32_t count, void* block) {
  const platform::File::Piece piece{window, std::min<uint32_t>(count, 0x7FFFFFFF)};
  return static_cast<int32_t>(fetch_made_lines_at(block, offset, &piece, 1));
}

// Pictures whose record lines are the file's rows.
bool fetchable(const BmpPicture& p) {
  return p.bits >= 8 && p.form == PixelForm::as_stored && p.compression != bmp_compression::rle8 &&
         p.compression != bmp_compression::rle4;
}

// Pictures whose record lines are made from the file's rows or codes as they are read: other
// masks, and run-length rows of 8 bits.
bool makeable(const BmpPicture& p) {
  return (p.compression == bmp_compression::rle8) ||
         (p.compression != bmp_compression::rle4 && p.form != PixelForm::as_stored);
}

// One walk through run-length data notes where each row starts, and the damage a load notes.
Status find_row_starts(platform::File& file, const BmpPicture& p, BmpFetchBlock& b,
                       DamageNote* damage) {
  auto indices = try_make_unique<uint8_t[]>(p.width);
  if (!indices) return st::no_memory;
  const int64_t at = static_cast<int64_t>(p.data_offset);
  if (file.seek(at) != at) return st::seek_failed;
  b.row_starts.resize(p.height);
  BmpRunDecoder decoder;
  decoder.start(file, p.bits, p.width);
  for (uint32_t i = 0; i < p.height; ++i) {
    b.row_starts[i] = decoder.mark();
    decoder.next_row(indices.get());
  }
  if (decoder.ended_early())
    if (damage) damage->note("the run-length data ends early; the rest of the picture is black");
  if (decoder.cut())
    if (damage) damage->note("runs past the end of a row were cut off");
  return st::ok;
}

// Leaves the pixels in the file: the store fetches the rows through the reader's operations,
// as they are stored or as the record lines made from them.
Status keep_in_file(platform::File& file, const BmpPicture& p, ImageRecord& r,
                    MemoryServices& services, DamageNote* damage) {
  auto block = std::make_shared<BmpFetchBlock>();
  block->data_offset = p.data_offset;
  block->picture = p;
  const bool made = makeable(p);
  if (made && p.compression == bmp_compression::rle8)
    SQZ_TRY(find_row_starts(file, p, *block, damage));
  block->file = std::move(file);
  block->line_bytes = made ? r.bytes_per_line : p.row_bytes;
  block->image_bytes = uint64_t{block->line_bytes} * p.height;
  block->stored_bytes = uint64_t{p.row_bytes} * p.height;
  block->pixels_end =
      uint64_t{p.row_bytes} * (p.height - 1u) + (uint64_t{p.width} * p.bits + 7) / 8;
  r.fetch_handle = block->file.fd();
  r.fetch = made ? fetch_made_lines : fetch_bmp_rows;
  r.fetch_close = close_bmp_rows;
  r.fetch_at = made ? fetch_made_lines_at : fetch_bmp_rows_at;
  r.fetch_line_size = block->line_bytes;
  r.fetch_block = std::move(block);
  r.orientation = p.top_down ? 2 : 0;  // line 0 is the file's first row
  return allocate_image_store(r, memory_preference::source_file, services);
}

Status load_stored_rows(platform::File& file, const BmpPicture& p, ImageRecord& r) {
  auto row = try_make_unique<uint8_t[]>(p.row_bytes);
  auto line = try_make_unique<uint8_t[]>(r.bytes_per_line);
  if (!row || !line) return st::no_memory;
  const int64_t at = static_cast<int64_t>(p.data_offset);
  if (file.seek(at) != at) return st::seek_failed;
  ByteReader reader;
  // Without a buffer the rows are read from the file directly.
  static_cast<void>(reader.start(file, 61440, 1024, false));
  for (int32_t i = 0; i < p.height; ++i) {
    size_t got = reader.read(row.get(), p.row_bytes);
    std::memset(row.get() + got, 0, p.row_bytes - got);  // the last row's missing padding
    to_record_line(p, row.get(), line.get(), r.bytes_per_line);
    SQZ_TRY(write_image_line(r, line.get(), p.top_down ? i : p.height - 1 - i, r.bytes_per_line));
  }
  return st::ok;
}

Status load_coded_rows(platform::File& file, const BmpPicture& p, ImageRecord& r,
                       DamageNote* damage) {
  auto indices = try_make_unique<uint8_t[]>(p.width);
  auto line = try_make_unique<uint8_t[]>(r.bytes_per_line);
  if (!indices || !line) return st::no_memory;
  const int64_t at = static_cast<int64_t>(p.data_offset);
  if (file.seek(at) != at) return st::seek_failed;
  BmpRunDecoder decoder;
  decoder.start(file, p.bits, p.width);
  for (int32_t i = 0; i < p.height; ++i) {
    decoder.next_row(indices.get());
    if (p.bits == 8) {
      std::memcpy(line.get(), indices.get(), p.width);
    } else {
      pack_indices(indices.get(), p.width, p.bits, line.get());
    }
    SQZ_TRY(write_image_line(r, line.get(), p.height - 1 - i, r.bytes_per_line));
  }
  if (decoder.ended_early())
    if (damage) damage->note("the run-length data ends early; the rest of the picture is black");
  if (decoder.cut())
    if (damage) damage->note("runs past the end of a row were cut off");
  return st::ok;
}

}  // namespace

void parse_bmp_file_header(const uint8_t* b, BmpFileHeader& h) {
  h.file_size = get_le32(b + 2);
  h.reserved1 = get_le16(b + 6);
  h.reserved2 = get_le16(b + 8);
  h.data_offset = get_le32(b + 10);
}

void parse_bmp_info_header(const uint8_t* b, uint32_t size, BmpInfoHeader& h) {
  h = BmpInfoHeader{};
  h.header_size = size;
  if (size == kBmpCoreHeaderSize) {
    h.width = get_le16(b + 4);
    h.height = get_le16(b + 6);
    h.planes = get_le16(b + 8);
    h.bits = get_le16(b + 10);
    return;
  }
  // The Windows layout, as far as the header goes.
  auto u32 = [&](uint32_t at) { return at + 4 <= size ? get_le32(b + at) : 0u; };
  h.width = static_cast<int32_t>(u32(4));
  h.height = static_cast<int32_t>(u32(8));
  h.planes = size >= 14 ? get_le16(b + 12) : 0;
  h.bits = size >= 16 ? get_le16(b + 14) : 0;
  h.compression = u32(16);
  h.image_size = u32(20);
  h.x_pixels_per_metre = static_cast<int32_t>(u32(24));
  h.y_pixels_per_metre = static_cast<int32_t>(u32(28));
  h.colours_used = u32(32);
  h.colours_important = u32(36);
  h.red_mask = u32(40);
  h.green_mask = u32(44);
  h.blue_mask = u32(48);
  h.alpha_mask = u32(52);
}

uint32_t bmp_row_bytes(uint32_t width, uint16_t bits) {
  return static_cast<uint32_t>((uint64_t{width} * bits + 31) / 32 * 4);
}

Status read_bmp(const std::string& path, ImageRecord& r, int mode, uint16_t preference, int16_t x,
                int16_t y, MemoryServices& services, DamageNote* damage,
                const platform::File* open) {
  platform::File file;
  SQZ_TRY(open_reader_source(path, r, file, open));
  BmpFileHeader fh;
  BmpInfoHeader info;
  BmpPicture p;
  SQZ_TRY(read_headers(file, fh, info, p.headers_end));
  SQZ_TRY(check_geometry(info, p));
  const int64_t size = std::max<int64_t>(file.length(), 0);
  SQZ_TRY(check_layout(info, fh, static_cast<uint64_t>(size), p));
  uint8_t palette[768] = {};
  SQZ_TRY(read_bmp_palette(file, p, palette));

  const bool in_file = (mode & kLoadLines) && (preference & memory_preference::source_file);
  if (in_file && holds_store(r)) free_image_store(r);
  RecordSetup setup{.width = p.width,
                    .height = p.height,
                    .bits = p.record_bits,
                    .x = x,
                    .y = y,
                    .format = format_id::bmp,
                    .orientation = 2,  // line 0 is the top row
                    .colour_order = 1,
                    .palette_count = static_cast<uint16_t>(p.colours),
                    .palette = palette,
                    .source_size = static_cast<uint64_t>(size)};
  set_up_record(r, setup, path);
  if (p.palette_missing)
    if (damage) damage->note("the file has no room for a palette; the picture is black");
  if (!(mode & kLoadLines)) return st::ok;
  if (in_file) {
    if (!fetchable(p) && !makeable(p)) return st::bad_source_storage;
    return keep_in_file(file, p, r, services, damage);
  }
  const bool allocated_here = !holds_store(r);
  if (allocated_here) SQZ_TRY(allocate_image_store(r, preference, services));
  Status s = p.compression == bmp_compression::rle8 || p.compression == bmp_compression::rle4
                 ? load_coded_rows(file, p, r, damage)
                 : load_stored_rows(file, p, r);
  if (s != st::ok && allocated_here) free_image_store(r);
  return s;
}

Status open_bmp_for_compression(const std::string& path, ImageRecord& record,
                                MemoryServices& services, DamageNote* damage,
                                const platform::File* open) {
  Status s = read_bmp(path, record, kLoadLines, memory_preference::source_file, 0, 0, services,
                      damage, open);
  if (s == st::bad_source_storage)
    s = read_bmp(path, record, kLoadLines, memory_preference::any, 0, 0, services, damage, open);
  SQZ_TRY(s);
  if (record.bits_per_pixel < 8) {
    free_image_store(record);
    return st::too_few_bits;
  }
  return st::ok;
}
