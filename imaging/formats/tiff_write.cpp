#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "imaging/base/allocate.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/palette.h"
#include "imaging/formats/pixels.h"
#include "imaging/formats/tiff.h"
#include "imaging/layout/tiff_ifd_writer.h"
#include "imaging/layout/tiff_tags.h"
#include "imaging/store/image_store.h"

namespace {

constexpr uint32_t kStripLimit = 8192;   // strips stay below this many bytes
constexpr uint32_t kChunkBytes = 65536;  // rows the stream writer converts for one write
constexpr uint32_t kResolution = 150;    // pixels per inch, both ways
constexpr uint16_t kPhotometricGrey = 1, kPhotometricRgb = 2, kPhotometricPalette = 3;

// What the directory describes.
struct TiffPicture {
  uint16_t width = 0, height = 0;
  bool rgb = false;  // three samples of red, green, blue; else one sample
  uint16_t photometric = kPhotometricRgb;
  const uint8_t* palette = nullptr;  // the colour map's 256 entries, for a palette picture
};

std::vector<uint32_t> colour_map_values(const uint8_t* palette) {
  uint16_t map[3 * kPaletteSlots];
  palette_to_tiff_colour_map(palette, map);
  return std::vector<uint32_t>(std::begin(map), std::end(map));
}

std::vector<uint32_t> byte_counts_of(const TiffStripPlan& plan) {
  std::vector<uint32_t> v(plan.strip_count, plan.strip_bytes);
  v.back() = plan.last_strip_bytes;
  return v;
}

// The header and the directory with its values; the rows start at the returned data offset.
std::vector<uint8_t> file_start(const TiffPicture& p, const TiffStripPlan& plan,
                                uint32_t& data_offset) {
  using namespace tiff_tag;
  constexpr uint16_t S = tiff_type::short16, L = tiff_type::long32;
  TiffIfdWriter ifd;
  // The entries whose values may not fit their entries come first, in the order of their values.
  if (p.palette) ifd.add(colour_map, S, colour_map_values(p.palette));
  ifd.add(x_resolution, tiff_type::rational, {kResolution, 1});
  ifd.add(y_resolution, tiff_type::rational, {kResolution, 1});
  // The bits 8, 8, 8 follow the resolutions in every file, so that the rows start at one place
  // for 8- and 24-bit pictures alike; a one-sample picture's entry holds its 8 itself.
  if (p.rgb) {
    ifd.add(bits_per_sample, S, {8, 8, 8});
  } else {
    ifd.add_one(bits_per_sample, S, 8);
    ifd.add_unlisted(S, {8, 8, 8});
  }
  ifd.add(strip_offsets, L, std::vector<uint32_t>(plan.strip_count, 0));
  ifd.add(strip_byte_counts, L, byte_counts_of(plan));
  ifd.add_one(new_subfile_type, L, 0);
  ifd.add_one(image_width, S, p.width);
  ifd.add_one(image_length, S, p.height);
  ifd.add_one(compression, S, tiff_compression::none);
  ifd.add_one(photometric_interpretation, S, p.photometric);
  ifd.add_one(samples_per_pixel, S, p.rgb ? 3 : 1);
  ifd.add_one(rows_per_strip, S, plan.rows_per_strip);
  ifd.add_one(planar_configuration, S, 1);

  const uint32_t at = sizeof kTiffLittleEndianHeader;
  data_offset = at + ifd.size();
  std::vector<uint32_t> offsets(plan.strip_count);
  for (uint32_t i = 0; i < plan.strip_count; ++i) offsets[i] = data_offset + i * plan.strip_bytes;
  static_cast<void>(ifd.set(strip_offsets, std::move(offsets)));  // added above, of this count
  std::vector<uint8_t> bytes(std::begin(kTiffLittleEndianHeader),
                             std::end(kTiffLittleEndianHeader));
  const std::vector<uint8_t> directory = ifd.put(at);
  bytes.insert(bytes.end(), directory.begin(), directory.end());
  return bytes;
}

// The file's bytes fit the 32-bit offsets.
bool fits_offsets(uint32_t data_offset, uint32_t row_bytes, uint32_t height) {
  return uint64_t{data_offset} + uint64_t{row_bytes} * height <= 0xFFFFFFFFu;
}

bool palette_is_grey(const uint8_t* palette) {
  for (int i = 0; i < 256; ++i)
    if (palette[3 * i] != palette[3 * i + 1] || palette[3 * i] != palette[3 * i + 2]) return false;
  return true;
}

}  // namespace

TiffStripPlan plan_tiff_strips(uint32_t row_bytes, uint32_t height) {
  TiffStripPlan p;
  p.row_bytes = row_bytes;
  // Not cut to the height: a strip may claim more rows than the picture has.
  p.rows_per_strip = std::max<uint32_t>(1, (kStripLimit - 1) / row_bytes);
  p.strip_bytes = p.rows_per_strip * row_bytes;
  const uint64_t total = uint64_t{row_bytes} * height;
  p.strip_count = static_cast<uint32_t>((total + p.strip_bytes - 1) / p.strip_bytes);
  p.last_strip_bytes = static_cast<uint32_t>(total - uint64_t{p.strip_bytes} * (p.strip_count - 1));
  return p;
}

Status write_tiff(const std::string& path, ImageRecord& record, MemoryServices& services) {
  return write_target(path,
                      [&](platform::File& file) { return write_tiff(file, record, services); });
}

Status write_tiff(platform::File& file, ImageRecord& record, MemoryServices& services) {
  if (record.width == 0 || record.height == 0) return st::zero_size;
  ImageRecord reduced, *r;
  SQZ_TRY(eight_bit_record(record, reduced, r, services));
  const uint32_t w = r->width, h = r->height;
  TiffPicture picture;
  picture.width = r->width;
  picture.height = r->height;
  const bool grey = palette_is_grey(r->palette);
  picture.photometric = grey ? kPhotometricGrey : kPhotometricPalette;
  picture.palette = grey ? nullptr : r->palette;
  picture.rgb = false;
  const TiffStripPlan plan = plan_tiff_strips(w, h);
  uint32_t data_offset = 0;
  const std::vector<uint8_t> start = file_start(picture, plan, data_offset);
  if (!fits_offsets(data_offset, w, h)) return st::bad_file;
  SQZ_TRY(platform::write_split(file, start.data(), start.size()));

  auto line = try_make_unique<uint8_t[]>(r->bytes_per_line);
  auto strip = try_make_unique<uint8_t[]>(plan.strip_bytes);
  if (!line || !strip) return st::no_memory;
  const bool top_first = lines_top_down(*r);
  uint32_t filled = 0;  // rows in the strip buffer
  for (uint32_t k = 0; k < h; ++k) {
    const int32_t y = static_cast<int32_t>(top_first ? k : h - 1 - k);
    SQZ_TRY(read_image_line(*r, line.get(), y, r->bytes_per_line));
    uint8_t* row = strip.get() + size_t{filled} * w;
    if (r->bits_per_pixel == 8) {
      std::memcpy(row, line.get(), w);
    } else {
      unpack_indices(line.get(), w, r->bits_per_pixel, row);
    }
    if (grey)
      for (uint32_t i = 0; i < w; ++i) row[i] = r->palette[3 * row[i]];
    if (++filled == plan.rows_per_strip || k + 1 == h) {
      SQZ_TRY(platform::write_split(file, strip.get(), size_t{filled} * w));
      filled = 0;
    }
  }
  return st::ok;
}

TiffStreamWriter::TiffStreamWriter(std::string path) : path_(std::move(path)) {}

Status TiffStreamWriter::start(const PictureFacts& facts) {
  facts_ = facts;
  rows_written_ = 0;
  if (facts.width == 0 || facts.height == 0) return st::zero_size;
  if (facts.pixel_bytes < 1 || facts.pixel_bytes > 4) return st::bad_file;
  if (facts.height > 0xFFFF) return st::bad_file;  // ImageLength is a SHORT here
  row_bytes_ = 3u * facts.width;
  TiffPicture picture;
  picture.width = facts.width;
  picture.height = static_cast<uint16_t>(facts.height);
  picture.rgb = true;
  const std::vector<uint8_t> head =
      file_start(picture, plan_tiff_strips(row_bytes_, facts.height), data_offset_);
  if (!fits_offsets(data_offset_, row_bytes_, facts.height)) return st::bad_file;
  chunk_rows_ = std::max<uint32_t>(1, kChunkBytes / row_bytes_);
  chunk_ = try_make_unique<uint8_t[]>(size_t{chunk_rows_} * row_bytes_);
  if (!chunk_) return st::no_memory;
  target_ = platform::TargetFile::create(path_);
  if (!target_.is_open()) return st::cannot_create;
  SQZ_TRY(platform::write_split(target_.file(), head.data(), head.size()));
  position_ = static_cast<int64_t>(head.size());
  return st::ok;
}

// Writes n rows that arrived one after another, the first of them the first-th to arrive, at
// their places in the file (n at most chunk_rows_).
Status TiffStreamWriter::put_rows(uint32_t first, const uint8_t* rows, uint32_t n) {
  const bool down = facts_.top_down;
  const size_t in_row = size_t{facts_.width} * static_cast<size_t>(facts_.pixel_bytes);
  for (uint32_t j = 0; j < n; ++j) {
    uint8_t* out = chunk_.get() + size_t{down ? j : n - 1 - j} * row_bytes_;
    triplets_from_row(rows + j * in_row, facts_.width, facts_.pixel_bytes, TripletOrder::rgb, out);
  }
  const uint32_t top_row = down ? first : facts_.height - first - n;
  const int64_t at = data_offset_ + int64_t{row_bytes_} * top_row;
  platform::File& file = target_.file();
  if (position_ != at && file.seek(at) != at) return st::seek_failed;
  SQZ_TRY(platform::write_split(file, chunk_.get(), size_t{n} * row_bytes_));
  position_ = at + int64_t{n} * row_bytes_;
  return st::ok;
}

Status TiffStreamWriter::write_rows(const uint8_t* rows, uint32_t n) {
  if (!target_.is_open()) return st::not_started;
  if (n > facts_.height - rows_written_) return st::line_out_of_range;
  const size_t in_row = size_t{facts_.width} * static_cast<size_t>(facts_.pixel_bytes);
  for (uint32_t j = 0; j < n; j += chunk_rows_) {
    const uint32_t m = std::min(chunk_rows_, n - j);
    SQZ_TRY(put_rows(rows_written_, rows + j * in_row, m));
    rows_written_ += m;
  }
  return st::ok;
}

Status TiffStreamWriter::finish() {
  if (!target_.is_open()) return st::not_started;
  // Rows that never came are black, so that the file holds the whole picture.
  if (rows_written_ < facts_.height) {
    auto black =
        try_make_unique<uint8_t[]>(size_t{facts_.width} * static_cast<size_t>(facts_.pixel_bytes));
    if (!black) return st::no_memory;
    for (; rows_written_ < facts_.height; ++rows_written_)
      SQZ_TRY(put_rows(rows_written_, black.get(), 1));
  }
  chunk_.reset();
  return target_.commit() ? st::ok : st::cannot_create;
}
