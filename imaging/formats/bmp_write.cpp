// The BMP writers: 8-bit files of an image record, and the streaming 24-bit writer.
#include <algorithm>
#include <cstring>
#include <utility>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/palette.h"
#include "imaging/formats/pixels.h"
#include "imaging/store/image_store.h"

namespace {

// Two ways to write a bottom-up BMP share the header code here. The whole-record path reduces the
// picture to 8-bit indices and writes headers, a 256-entry palette and then the rows in order. The
// streaming path writes 24-bit rows as they arrive and needs start, then write_rows as often as
// wanted, then finish. Its header goes out before any pixels, so the height given to start fixes
// the file's size, and each row's place is computed from its arrival number.
uint32_t header_bytes(BmpForm form) {
  return form == BmpForm::os2 ? kBmpCoreHeaderSize : kBmpInfoHeaderSize;
}

// The file header and the information header of a picture whose pixel data follows a palette
// of palette_bytes; into out, which holds 54 bytes. Returns the bytes put.
size_t put_headers(BmpForm form, uint16_t width, uint32_t height, uint16_t bits,
                   uint32_t palette_bytes, uint32_t image_bytes, uint8_t* out) {
  BmpFileHeader fh;
  // Without a palette the pixels start at 14 + 40 = 54, or 14 + 12 = 26 for OS/2; 256 four-byte
  // entries move 54 to 1078.
  fh.data_offset = static_cast<uint32_t>(kBmpFileHeaderSize) + header_bytes(form) + palette_bytes;
  fh.file_size = fh.data_offset + image_bytes;
  put_bmp_file_header(fh, out);
  BmpInfoHeader info;
  info.width = width;
  // A positive height marks the rows as bottom-up, which is the order both writers keep.
  info.height = static_cast<int32_t>(height);
  info.bits = bits;
  info.image_size = image_bytes;
  return kBmpFileHeaderSize + put_bmp_info_header(info, form, out + kBmpFileHeaderSize);
}

}  // namespace

// Fields are stored one at a time because the 32-bit ones sit at offsets 2 and 10, where an
// ordinary struct would not place them.
void put_bmp_file_header(const BmpFileHeader& h, uint8_t* b) {
  b[0] = 'B';
  b[1] = 'M';
  put_le32(b + 2, h.file_size);
  put_le16(b + 6, h.reserved1);
  put_le16(b + 8, h.reserved2);
  put_le32(b + 10, h.data_offset);
}

size_t put_bmp_info_header(const BmpInfoHeader& h, BmpForm form, uint8_t* b) {
  // The OS/2 header has 16-bit width and height fields, so larger values would lose their high
  // bits here; callers must refuse them first.
  if (form == BmpForm::os2) {
    put_le32(b, kBmpCoreHeaderSize);
    put_le16(b + 4, static_cast<uint16_t>(h.width));
    put_le16(b + 6, static_cast<uint16_t>(h.height));
    put_le16(b + 8, h.planes);
    put_le16(b + 10, h.bits);
    return kBmpCoreHeaderSize;
  }
  put_le32(b, kBmpInfoHeaderSize);
  put_le32(b + 4, static_cast<uint32_t>(h.width));
  put_le32(b + 8, static_cast<uint32_t>(h.height));
  put_le16(b + 12, h.planes);
  put_le16(b + 14, h.bits);
  put_le32(b + 16, h.compression);
  put_le32(b + 20, h.image_size);
  put_le32(b + 24, static_cast<uint32_t>(h.x_pixels_per_metre));
  put_le32(b + 28, static_cast<uint32_t>(h.y_pixels_per_metre));
  put_le32(b + 32, h.colours_used);
  put_le32(b + 36, h.colours_important);
  return kBmpInfoHeaderSize;
}

Status write_bmp(const std::string& path, ImageRecord& record, BmpForm form,
                 MemoryServices& services) {
  return write_target(
      path, [&](platform::File& file) { return write_bmp(file, record, form, services); });
}

Status write_bmp(platform::File& file, ImageRecord& record, BmpForm form,
                 MemoryServices& services) {
  if (record.width == 0 || record.height == 0) return st::zero_size;
  ImageRecord reduced, *r;
  SQZ_TRY(eight_bit_record(record, reduced, r, services));
  // Rows are padded to four bytes: 5 pixels give (40 + 31) / 32 * 4 = 8.
  const uint32_t w = r->width, row_bytes = bmp_row_bytes(w, 8);
  const PaletteLayout& layout = form == BmpForm::os2 ? kBgrPalette : kBgr0Palette;
  uint8_t head[kBmpFileHeaderSize + kBmpInfoHeaderSize];
  uint8_t table[256 * 4];
  // All 256 entries are written whatever the picture uses, so the pixel offset depends on the form
  // alone.
  const uint32_t palette_bytes = static_cast<uint32_t>(put_palette(r->palette, 256, layout, table));
  size_t n = put_headers(form, r->width, r->height, 8, palette_bytes, row_bytes * r->height, head);
  SQZ_TRY(platform::write_split(file, head, n));
  SQZ_TRY(platform::write_split(file, table, palette_bytes));

  auto line = try_make_unique<uint8_t[]>(r->bytes_per_line);
  auto row = try_make_unique<uint8_t[]>(row_bytes);  // the padding stays 0
  if (!line || !row) return st::no_memory;
  const bool top_first = lines_top_down(*r);
  for (int32_t k = 0; k < r->height; ++k) {
    int32_t y = top_first ? r->height - 1 - k : k;
    SQZ_TRY(read_image_line(*r, line.get(), y, r->bytes_per_line));
    if (r->bits_per_pixel == 8) {
      std::memcpy(row.get(), line.get(), w);
    } else {
      unpack_indices(line.get(), w, r->bits_per_pixel, row.get());
    }
    SQZ_TRY(platform::write_split(file, row.get(), row_bytes));
  }
  return st::ok;
}

BmpStreamWriter::BmpStreamWriter(std::string path, BmpForm form)
    : path_(std::move(path)), form_(form) {}

Status BmpStreamWriter::start(const PictureFacts& facts) {
  facts_ = facts;
  rows_written_ = 0;
  row_bytes_ = bmp_row_bytes(facts.width, 24);
  // Multiplied in 64 bits so that the size check below sees the true value before it is narrowed
  // for the header.
  const uint64_t image_bytes = uint64_t{row_bytes_} * facts.height;
  data_offset_ = static_cast<uint32_t>(kBmpFileHeaderSize) + header_bytes(form_);
  if (facts.width == 0 || facts.height == 0) return st::zero_size;
  if (facts.pixel_bytes < 1 || facts.pixel_bytes > 4) return st::bad_file;
  if (image_bytes + data_offset_ > 0xFFFFFFFFu) return st::bad_file;  // the file size field
  if (form_ == BmpForm::os2 && facts.height > 0xFFFF) return st::bad_file;
  if (form_ == BmpForm::windows && facts.height > 0x7FFFFFFF) return st::bad_file;
  row_ = try_make_unique<uint8_t[]>(row_bytes_);
  if (!row_) return st::no_memory;
  // Created only after the checks and the row buffer have succeeded, so a refused picture never
  // gets as far as the target.
  target_ = platform::TargetFile::create(path_);
  if (!target_.is_open()) return st::cannot_create;
  uint8_t head[kBmpFileHeaderSize + kBmpInfoHeaderSize];
  size_t n = put_headers(form_, facts.width, facts.height, 24, 0,
                         static_cast<uint32_t>(image_bytes), head);
  SQZ_TRY(platform::write_split(target_.file(), head, n));
  position_ = static_cast<int64_t>(n);
  return st::ok;
}

// Writes the k-th row that arrived at the place of its row in the bottom-up file.
Status BmpStreamWriter::put_row(uint32_t k, const uint8_t* row) {
  uint8_t* out = row_.get();
  triplets_from_row(row, facts_.width, facts_.pixel_bytes, TripletOrder::bgr, out);
  // For a top-down source of 4 rows, the first to arrive becomes file row 3 and the last file row
  // 0.
  const uint32_t file_row = facts_.top_down ? facts_.height - 1 - k : k;
  const int64_t at = data_offset_ + int64_t{row_bytes_} * file_row;
  platform::File& file = target_.file();
  // Bottom-up sources run straight on without seeking; top-down ones must step back before each
  // later row.
  if (position_ != at && file.seek(at) != at) return st::seek_failed;
  SQZ_TRY(platform::write_split(file, out, row_bytes_));
  position_ = at + row_bytes_;
  return st::ok;
}

// Input rows are packed without padding. If n runs past the height, the rows that fit are written
// before the error is returned.
Status BmpStreamWriter::write_rows(const uint8_t* rows, uint32_t n) {
  if (!target_.is_open()) return st::not_started;
  const size_t in_bytes = size_t{facts_.width} * static_cast<size_t>(facts_.pixel_bytes);
  for (uint32_t j = 0; j < n; ++j) {
    if (rows_written_ >= facts_.height) return st::line_out_of_range;
    SQZ_TRY(put_row(rows_written_, rows + j * in_bytes));
    ++rows_written_;
  }
  return st::ok;
}

Status BmpStreamWriter::finish() {
  if (!target_.is_open()) return st::not_started;
  // Rows that never came are black, so that the file holds the whole picture.
  if (rows_written_ < facts_.height) {
    auto black =
        try_make_unique<uint8_t[]>(size_t{facts_.width} * static_cast<size_t>(facts_.pixel_bytes));
    if (!black) return st::no_memory;
    // Missing rows take the next arrival numbers, so for a top-down source they fill the bottom of
    // the picture.
    for (; rows_written_ < facts_.height; ++rows_written_)
      SQZ_TRY(put_row(rows_written_, black.get()));
  }
  row_.reset();
  // Commit comes last, so an error while filling returns with the target uncommitted.
  return target_.commit() ? st::ok : st::cannot_create;
}
