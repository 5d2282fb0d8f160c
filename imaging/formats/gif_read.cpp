#include <cstring>
#include <memory>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/lzw.h"
#include "imaging/formats/palette.h"
#include "imaging/formats/pixels.h"
#include "imaging/platform/file.h"
#include "imaging/platform/target_file.h"
#include "imaging/store/image_store.h"

namespace {

// Skips sub-blocks up to and including the empty one.
Status skip_sub_blocks(ByteReader& in) {
  // A length byte states at most 255, so any sub-block fits.
  uint8_t skipped[255];
  for (;;) {
    uint8_t n;
    if (!in.next(n)) return st::short_read;
    if (n == 0) return st::ok;
    if (in.read(skipped, n) != n) return st::short_read;
  }
}

// The image data's sub-blocks, one after another.
class SubBlocks {
 public:
  explicit SubBlocks(ByteReader& in) : in_(in) {}
  // The bytes of the next sub-block; false at the empty block and where the file ends.
  bool next(const uint8_t*& data, size_t& n) {
    uint8_t length;
    // Once over_ is set the reader is not touched again, so bytes after the empty block are never
    // taken for image data.
    if (over_ || !in_.next(length) || length == 0) {
      over_ = true;
      return false;
    }
    n = in_.read(block_, length);
    if (n < length) over_ = true;  // the file ends inside the block: what it holds is used
    data = block_;
    return n > 0;
  }

 private:
  ByteReader& in_;
  uint8_t block_[255] = {};
  bool over_ = false;
};

// Decodes the image data into the record's lines. Damaged data, or data that ends before the
// last row, leaves the rows not decoded as the store holds them and is noted.
Status load_rows(ByteReader& in, const GifImage& image, int root_bits, ImageRecord& r,
                 DamageNote* damage) {
  const uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return st::ok;
  std::unique_ptr<LzwDecoder> decoder = try_make_unique<LzwDecoder>();
  std::unique_ptr<uint8_t[]> line = try_make_unique<uint8_t[]>(w);
  if (!decoder || !line) return st::no_memory;
  SQZ_TRY(decoder->start(gif_lzw(root_bits)));
  SubBlocks blocks(in);
  // Kept across rows, since sub-blocks and rows do not line up: one block may end several rows,
  // and one row may need several blocks.
  const uint8_t* data = nullptr;
  size_t available = 0;
  Status s = st::ok;
  uint32_t k = 0;
  for (; k < h; ++k) {
    size_t filled = 0;
    while (filled < w && s == st::ok && !decoder->ended()) {
      if (available == 0 && !blocks.next(data, available)) break;
      size_t used, made;
      // A row that this call fills is still written below even if the call also reports an error;
      // the next row then stops the loop.
      s = decoder->decode(data, available, used, line.get() + filled, w - filled, made);
      data += used;
      available -= used;
      filled += made;
    }
    if (filled < w) break;
    const uint32_t row = image.interlaced() ? gif_interlaced_row(k, h) : k;
    SQZ_TRY(write_image_line(r, line.get(), static_cast<int32_t>(h - 1 - row), w));
  }
  // k is the number of rows written, so damage after the last row goes unnoted.
  if (k < h && damage) {
    damage->note(s == st::bad_file ? kGifDataCorrupt : kGifDataEndsEarly);
  }
  return st::ok;
}

}  // namespace

// Needs kGifScreenSize bytes at b; when it returns false, s is left as it was.
bool parse_gif_screen(const uint8_t* b, GifScreen& s) {
  if (std::memcmp(b, "GIF", 3) != 0) return false;
  s.width = get_le16(b + 6);
  s.height = get_le16(b + 8);
  s.packed = b[10];
  s.background = b[11];
  s.aspect = b[12];
  return true;
}

void parse_gif_image(const uint8_t* b, GifImage& image) {
  image.left = get_le16(b);
  image.top = get_le16(b + 2);
  image.width = get_le16(b + 4);
  image.height = get_le16(b + 6);
  image.packed = b[8];
}

Status find_gif_image(ByteReader& in, GifImage& image) {
  uint8_t b;
  if (!in.next(b)) return st::short_read;
  while (b == kGifExtension) {
    uint8_t label;
    // The label is not part of the sub-blocks: left unread, a label of 0xF9 would be taken for a
    // length of 249.
    if (!in.next(label)) return st::short_read;
    SQZ_TRY(skip_sub_blocks(in));
    if (!in.next(b)) return st::short_read;
  }
  uint8_t descriptor[kGifImageSize];
  if (b != kGifImageSeparator || in.read(descriptor, sizeof descriptor) != sizeof descriptor)
    return st::short_read;
  parse_gif_image(descriptor, image);
  return st::ok;
}

uint32_t gif_interlaced_row(uint32_t k, uint32_t height) {
  struct Pass {
    uint32_t first, step;
  };
  static constexpr Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const Pass& p : kPasses) {
    // Rows of this pass, rounded up; the test keeps the unsigned subtraction from wrapping in
    // pictures too low for the pass. Height 10 gives 2, 1, 2 and 5 rows, so k = 4 passes over 2 +
    // 1 rows and is the second of the third pass, row 2 + 4 = 6.
    const uint32_t rows = height > p.first ? (height - p.first + p.step - 1) / p.step : 0;
    if (k < rows) return p.first + k * p.step;
    k -= rows;
  }
  // Reached only when k is not below height; the last row stands in, or 0 for an empty picture.
  return height > 0 ? height - 1 : 0;
}

uint32_t gif_interlaced_index(uint32_t y, uint32_t height) {
  struct Pass {
    uint32_t first, step;
  };
  static constexpr Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  uint32_t before = 0;  // rows of the passes before
  for (const Pass& p : kPasses) {
    // The passes share no row, so the first match is the right one. Row 6 of 10 matches the third
    // pass, after 2 + 1 rows, at 3 + (6 - 2) / 4 = 4, which undoes the example in
    // gif_interlaced_row.
    if (y % p.step == p.first) return before + (y - p.first) / p.step;
    before += height > p.first ? (height - p.first + p.step - 1) / p.step : 0;
  }
  return y;  // never: every row is in one pass
}

Status read_gif_layout(ByteReader& in, const platform::File& file, GifLayout& l) {
  uint8_t head[kGifScreenSize];
  GifScreen screen;
  if (in.read(head, sizeof head) != sizeof head || !parse_gif_screen(head, screen))
    return st::bad_file;
  // Holds the largest table, 256 entries of 3 bytes. A local table overwrites the global one here
  // and replaces its entry count, so leftover global colours beyond a shorter local table are not
  // used.
  uint8_t table[768];
  uint32_t entries = 0;
  if (screen.has_table()) {
    entries = screen.table_entries();
    if (in.read(table, 3 * entries) != 3 * entries) return st::short_read;
  }
  SQZ_TRY(find_gif_image(in, l.image));
  if (l.image.has_table()) {
    entries = l.image.table_entries();
    if (in.read(table, 3 * entries) != 3 * entries) return st::short_read;
  }
  if (!in.next(l.root_bits)) return st::short_read;
  // Taken right after the minimum code size, when the next byte is the first sub-block's length.
  l.data_start = in.position();
  const int64_t size = file.length();
  l.file_size = size < 0 ? 0 : static_cast<uint64_t>(size);
  // A minimum code size outside 2 to 11 (the sizes whose codes fit 12 bits), or a picture larger
  // than the rest of the file could decode to, is refused before anything is taken for it.
  if (l.root_bits < 2 || l.root_bits > kLzwMaxDecoderRoot ||
      uint64_t{l.image.width} * l.image.height > lzw_output_bound(l.file_size, l.root_bits))
    return st::bad_file;
  read_whole_palette(table, entries, kRgbPalette, l.palette);
  l.entries = static_cast<uint16_t>(entries);
  return st::ok;
}

Status read_gif(const std::string& path, ImageRecord& r, int mode, uint16_t preference, int16_t x,
                int16_t y, MemoryServices& services, DamageNote* damage,
                const platform::File* open) {
  platform::File file;
  SQZ_TRY(open_reader_source(path, r, file, open));
  ByteReader in;
  // Without a buffer the reader reads from the file directly.
  static_cast<void>(in.start(file, 16384, 1024, true));
  GifLayout layout;
  SQZ_TRY(read_gif_layout(in, file, layout));
  const GifImage& image = layout.image;
  // May initialise the record, so the fields below are set after it. The record is already changed
  // when a later step fails.
  prepare_record(r, image.width, image.height, 8, x, y);
  r.source_size = layout.file_size;
  std::memcpy(r.palette, layout.palette, sizeof layout.palette);
  r.palette_count = layout.entries;
  r.orientation = 0;
  r.colour_order = 0;
  r.source_name = name_part(path);
  r.format = format_id::gif;
  if (!(mode & kGifLoadLines)) return st::ok;
  // Tells a store made here, which is freed again on failure, from one the caller brought, which
  // stays with the caller.
  bool allocated_here = false;
  if (!holds_store(r)) {
    SQZ_TRY(allocate_image_store(r, preference, services));
    allocated_here = true;
  }
  Status s = load_rows(in, image, layout.root_bits, r, damage);
  if (s != st::ok && allocated_here) free_image_store(r);
  return s;
}

Status open_gif_for_compression(const std::string& path, ImageRecord& r, uint16_t preference,
                                MemoryServices& services, DamageNote* damage,
                                const platform::File* open) {
  // With no storage left, prepare_record in read_gif cannot keep an old store; it initialises the
  // record again with the image's size and 8 bits, replacing the 0 x 0 at 24 bits set here.
  free_image_store(r);
  init_image_record(r, 0, 0, 24);
  SQZ_TRY(read_gif(path, r, kGifLoadLines, preference, 0, 0, services, damage, open));
  // Set after read_gif, which writes this field itself.
  r.orientation = orientation_code::bottom_up;
  return st::ok;
}
