#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "imaging/base/allocate.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/lzw.h"
#include "imaging/formats/palette.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/tiff_directory.h"
#include "imaging/formats/tiff_strips.h"
#include "imaging/store/image_store.h"

namespace {

// Bytes of strip data read from the file at a time.
constexpr size_t kChunk = 16384;

// What the directory says the picture is, once found usable.
struct TiffPicture {
  TiffDirectory dir;
  TiffStripFormat format;      // of the chunky rows; a plane's rows have one sample of it
  bool planar = false;         // each sample in a plane of its own
  uint16_t colour_planes = 1;  // planes read: the colour samples (the others are dropped)
  uint32_t rows_per_strip = 0;
  uint32_t strips_per_plane = 0;
  uint16_t record_bits = 0;
  bool grey = false;
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> counts;  // empty when the file gives none
};

uint32_t rows_of_strip(const TiffPicture& p, uint32_t s) {
  const uint32_t first = s * p.rows_per_strip;
  return std::min(p.rows_per_strip, p.dir.height - first);
}

// The rows of one plane: one sample of the picture's layout; colour planes give their samples
// as they are stored (min-is-white inverted for a grey plane).
TiffStripFormat plane_format(const TiffPicture& p) {
  TiffStripFormat f = p.format;
  if (!p.planar) return f;
  f.samples = 1;
  if (f.photometric == tiff_photometric::rgb) f.photometric = tiff_photometric::min_is_black;
  return f;
}

// A picture of no columns or no rows is refused as the compression driver refuses it.
Status check_picture(const TiffDirectory& d, TiffPicture& p) {
  if (d.width > 0xFFFF || d.height > 0xFFFF) return st::bad_file;
  if (d.width == 0 || d.height == 0) return st::bad_source_geometry;
  if (d.tiled || d.sample_format != 1 || d.mixed_bits) return st::bad_file;
  if (d.planar != 1 && d.planar != 2) return st::bad_file;
  p.dir = d;
  TiffStripFormat& f = p.format;
  f.width = d.width;
  f.samples = d.samples_per_pixel;
  f.bits_per_sample = d.bits_per_sample;
  f.photometric = d.photometric;
  f.compression = d.compression;
  f.predictor = d.predictor;
  f.big_endian = d.big_endian;
  if (f.photometric == tiff_photometric::ycbcr) {
    f.subsample_h = d.subsample_h;
    f.subsample_v = d.subsample_v;
  }
  SQZ_TRY(check_tiff_strip_format(f));
  p.planar = d.planar == 2 && f.samples > 1;
  if (p.planar && f.photometric == tiff_photometric::ycbcr) return st::bad_file;
  p.colour_planes = f.photometric == tiff_photometric::rgb ? 3 : 1;
  p.record_bits = tiff_record_bits(f);
  p.grey = p.record_bits == 8 && (f.photometric == tiff_photometric::min_is_black ||
                                  f.photometric == tiff_photometric::min_is_white);
  p.rows_per_strip = d.rows_per_strip == 0 ? d.height : std::min(d.rows_per_strip, d.height);
  p.strips_per_plane = (d.height + p.rows_per_strip - 1) / p.rows_per_strip;
  return st::ok;
}

// The bytes the picture's strips decode to, and what a file of its length could hold.
Status check_size(const TiffPicture& p) {
  const TiffStripFormat f = plane_format(p);
  const uint32_t per_unit = tiff_rows_per_coded_row(f);
  uint64_t coded_rows = 0;
  for (uint32_t s = 0; s < p.strips_per_plane; ++s)
    coded_rows += (rows_of_strip(p, s) + per_unit - 1) / per_unit;
  const uint64_t bytes = coded_rows * tiff_row_bytes(f) * (p.planar ? p.colour_planes : 1);
  const uint64_t file = p.dir.file_size;
  uint64_t most = file;
  if (f.compression == tiff_compression::packbits) most = file * 64;  // 128 bytes from 2
  if (f.compression == tiff_compression::lzw) most = lzw_output_bound(file, 8);
  return bytes <= most ? st::ok : st::short_read;
}

// The palette: the colour map's first 256 entries (of each of its three planes), or a grey one.
Status read_colour_table(platform::File& file, const TiffPicture& p, uint8_t* palette,
                         uint16_t& entries) {
  std::memset(palette, 0, 768);
  entries = 0;
  const uint16_t photometric = p.format.photometric;
  if (photometric == tiff_photometric::min_is_black ||
      photometric == tiff_photometric::min_is_white) {
    entries = tiff_grey_palette(photometric, p.record_bits, palette);
    return st::ok;
  }
  if (photometric != tiff_photometric::palette) return st::ok;
  // A map that fits into its entry has no colours; one that runs past the end of the file is
  // refused before anything is read for the picture.
  const TiffEntry& map = p.dir.colour_map;
  const uint32_t all = map.count / 3;
  if (all == 0 || map.type != tiff_type::short16 || uint64_t{map.count} * 2 <= 4)
    return st::bad_file;
  if (!p.dir.colour_map_inside) return st::short_read;
  const uint32_t slots = std::min<uint32_t>(all, 256);
  const uint64_t base = tiff_value_offset(p.dir, map);
  uint8_t values[3 * 256 * 2];
  for (uint32_t c = 0; c < 3; ++c) {
    const int64_t at = static_cast<int64_t>(base + 2 * uint64_t{c} * all);
    if (file.seek(at) != at || file.read(values + 2 * c * slots, 2 * slots) != 2 * slots)
      return st::short_read;
  }
  entries = tiff_colour_map_to_palette(values, slots, p.dir.big_endian, palette);
  return st::ok;
}

// The strip tables, as far as the picture uses them; bad_file without strip offsets.
Status read_strip_tables(platform::File& file, TiffPicture& p) {
  const uint32_t used = p.strips_per_plane * (p.planar ? p.colour_planes : 1u);
  if (p.dir.strip_offsets.count == 0 ||
      !read_tiff_values(file, p.dir, p.dir.strip_offsets, used, p.offsets))
    return st::bad_file;
  if (p.dir.strip_byte_counts.count != 0 &&
      !read_tiff_values(file, p.dir, p.dir.strip_byte_counts, used, p.counts))
    return st::bad_file;
  return st::ok;
}

// Where strip k's data lies, cut to the file: offset and byte count. A strip that the tables
// lack, or that begins outside the file, has no data.
void strip_span(const TiffPicture& p, uint32_t k, uint64_t& offset, uint64_t& count,
                DamageNote* damage) {
  const uint64_t size = p.dir.file_size;
  count = 0;
  if (k >= p.offsets.size()) {
    if (damage) damage->note("the TIFF strip table lacks strips; their rows are black");
    return;
  }
  offset = p.offsets[k];
  if (offset >= size) {
    if (damage) damage->note("a TIFF strip lies outside the file; its rows are black");
    return;
  }
  // Without byte counts a strip may take the rest of the file.
  count = p.counts.empty() ? size - offset : k < p.counts.size() ? p.counts[k] : 0;
  count = std::min(count, size - offset);
}

// One strip's coded rows, decoded from its data read a chunk at a time.
class StripRows {
 public:
  StripRows(const platform::File& file, const TiffStripFormat& format, uint8_t* chunk)
      : file_(file), format_(format), row_bytes_(tiff_row_bytes(format)), chunk_(chunk) {}

  Status start(uint64_t offset, uint64_t count) {
    offset_ = offset;
    left_ = count;
    at_ = fill_ = 0;
    stopped_ = false;
    return decoder_.start(format_);
  }

  // The next coded row, its predictor undone; where the data ends or is corrupt, the rest of
  // the row (and of the strip) is 0 and damage gets a note.
  void next(uint8_t* row, DamageNote* damage) {
    size_t have = 0;
    while (have < row_bytes_ && !stopped_) {
      if (at_ == fill_ && !refill()) break;
      size_t consumed = 0, produced = 0;
      const Status s = decoder_.decode(chunk_ + at_, fill_ - at_, consumed, row + have,
                                       row_bytes_ - have, produced);
      at_ += consumed;
      have += produced;
      if (s != st::ok) {
        stopped_ = true;
        if (damage) damage->note("TIFF strip data is corrupt; the rest of the strip is black");
      } else if (consumed == 0 && produced == 0) {
        break;  // the strip's data has ended
      }
    }
    if (have == row_bytes_) {
      if (format_.predictor == 2) undo_tiff_predictor(format_, row);
      return;
    }
    std::memset(row + have, 0, row_bytes_ - have);
    if (!stopped_ && damage) damage->note("TIFF strip data ends early; the rest is black");
    stopped_ = true;
  }

  uint64_t row_bytes() const { return row_bytes_; }

 private:
  bool refill() {
    if (left_ == 0) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, kChunk));
    const platform::File::Piece piece{chunk_, n};
    fill_ = file_.read_at(&piece, 1, static_cast<int64_t>(offset_));
    at_ = 0;
    offset_ += n;
    left_ = fill_ == n ? left_ - n : 0;
    return fill_ > 0;
  }

  const platform::File& file_;
  TiffStripFormat format_;
  uint64_t row_bytes_;
  uint8_t* chunk_;
  TiffStripDecoder decoder_;
  uint64_t offset_ = 0, left_ = 0;
  size_t at_ = 0, fill_ = 0;
  bool stopped_ = false;
};

// The coded rows of every strip of one plane (or of the chunky picture), handed to put with the
// picture row of the coded row's first row and the rows it covers.
template <typename Put>
Status each_coded_row(platform::File& file, const TiffPicture& p, uint32_t plane, uint8_t* row,
                      DamageNote* damage, Put&& put) {
  auto chunk = try_make_unique<uint8_t[]>(kChunk);
  if (!chunk) return st::no_memory;
  const TiffStripFormat f = plane_format(p);
  StripRows strip(file, f, chunk.get());
  const uint32_t per_unit = tiff_rows_per_coded_row(f);
  for (uint32_t s = 0; s < p.strips_per_plane; ++s) {
    uint64_t offset = 0, count = 0;
    strip_span(p, plane * p.strips_per_plane + s, offset, count, damage);
    SQZ_TRY(strip.start(offset, count));
    const uint32_t first = s * p.rows_per_strip, rows = rows_of_strip(p, s);
    for (uint32_t k = 0; k < rows; k += per_unit) {
      strip.next(row, damage);
      SQZ_TRY(put(first + k, std::min(per_unit, rows - k)));
    }
  }
  return st::ok;
}

// The record lines of a chunky picture (or the sample lines of one plane), top row first,
// decoded strip after strip: each coded row becomes its lines (the units of subsampled YCbCr
// several), handed out one by one. Damage in the strips is noted as they are met, in the order
// the plane's decoding meets it; a move to another strip starts that strip's decoding afresh.
class ChunkyLines {
 public:
  ChunkyLines(const platform::File& file, const TiffPicture& p, uint32_t line_bytes,
              DamageNote* damage, uint32_t plane = 0)
      : file_(file),
        p_(p),
        format_(plane_format(p)),
        first_strip_(plane * p.strips_per_plane),
        line_bytes_(line_bytes),
        per_unit_(tiff_rows_per_coded_row(format_)),
        damage_(damage) {}

  // The buffers; no_memory.
  Status start() {
    chunk_ = try_make_unique<uint8_t[]>(kChunk);
    row_ = try_make_unique<uint8_t[]>(tiff_row_bytes(format_));
    lines_ = try_make_unique<uint8_t[]>(size_t{per_unit_} * line_bytes_);
    if (!chunk_ || !row_ || !lines_) return st::no_memory;
    strip_ = std::make_unique<StripRows>(file_, format_, chunk_.get());
    return st::ok;
  }
  // The line next_line gives next.
  uint32_t next() const { return next_; }
  // Goes back or on to the first line of the strip that holds line y.
  Status go_to_strip_of(uint32_t y) {
    if (y >= p_.dir.height) return st::line_out_of_range;
    strip_index_ = y / p_.rows_per_strip;
    SQZ_TRY(start_strip());
    next_ = strip_index_ * p_.rows_per_strip;
    return st::ok;
  }
  // The next line (line_bytes) into line; line_out_of_range past the last.
  Status next_line(uint8_t* line) {
    if (next_ >= p_.dir.height) return st::line_out_of_range;
    if (taken_ == unit_lines_) SQZ_TRY(decode_unit());
    std::memcpy(line, lines_.get() + size_t{taken_} * line_bytes_, line_bytes_);
    ++taken_;
    ++next_;
    return st::ok;
  }

 private:
  Status start_strip() {
    uint64_t offset = 0, count = 0;
    strip_span(p_, first_strip_ + strip_index_, offset, count, damage_);
    SQZ_TRY(strip_->start(offset, count));
    started_ = true;
    row_in_strip_ = 0;
    taken_ = unit_lines_ = 0;
    return st::ok;
  }
  // The next coded row, as its record lines.
  Status decode_unit() {
    if (!started_) SQZ_TRY(start_strip());
    if (row_in_strip_ >= rows_of_strip(p_, strip_index_)) {
      ++strip_index_;
      SQZ_TRY(start_strip());
    }
    const TiffStripFormat& f = format_;
    strip_->next(row_.get(), damage_);
    unit_lines_ = std::min(per_unit_, rows_of_strip(p_, strip_index_) - row_in_strip_);
    row_in_strip_ += per_unit_;
    taken_ = 0;
    if (f.photometric == tiff_photometric::ycbcr) {
      uint8_t* line_at[4];
      for (uint32_t j = 0; j < per_unit_; ++j) line_at[j] = lines_.get() + size_t{j} * line_bytes_;
      colours_.unit_row(row_.get(), f.width, f.subsample_h, per_unit_, line_at, unit_lines_);
    } else {
      tiff_row_to_record(f, row_.get(), lines_.get());
    }
    return st::ok;
  }

  const platform::File& file_;
  const TiffPicture& p_;
  TiffStripFormat format_;
  uint32_t first_strip_;  // of the plane, in the strip tables
  uint32_t line_bytes_;
  uint32_t per_unit_;
  DamageNote* damage_;
  const YcbcrToRgb colours_{p_.dir.ycbcr_coefficients, p_.dir.reference_black_white};
  std::unique_ptr<uint8_t[]> chunk_, row_, lines_;
  std::unique_ptr<StripRows> strip_;
  bool started_ = false;
  uint32_t strip_index_ = 0, row_in_strip_ = 0;
  uint32_t unit_lines_ = 0, taken_ = 0;  // lines of the decoded unit, and those handed out
  uint32_t next_ = 0;
};

// Loads chunky strips: each coded row becomes its record lines.
Status load_chunky(platform::File& file, const TiffPicture& p, ImageRecord& r, DamageNote* damage) {
  ChunkyLines lines(file, p, r.bytes_per_line, damage);
  SQZ_TRY(lines.start());
  auto line = try_make_unique<uint8_t[]>(r.bytes_per_line);
  if (!line) return st::no_memory;
  for (int32_t y = 0; y < r.height; ++y) {
    SQZ_TRY(lines.next_line(line.get()));
    SQZ_TRY(write_image_line(r, line.get(), y, r.bytes_per_line));
  }
  return st::ok;
}

// Loads a picture whose samples lie in planes: the first plane's rows are stored, each further
// colour plane's samples are put into the lines already stored.
Status load_planes(platform::File& file, const TiffPicture& p, ImageRecord& r, DamageNote* damage) {
  const TiffStripFormat f = plane_format(p);
  auto row = try_make_unique<uint8_t[]>(tiff_row_bytes(f));
  auto samples = try_make_unique<uint8_t[]>(r.bytes_per_line);
  auto line = try_make_unique<uint8_t[]>(r.bytes_per_line);
  if (!row || !samples || !line) return st::no_memory;
  const uint32_t n = p.colour_planes;
  for (uint32_t c = 0; c < n; ++c) {
    SQZ_TRY(each_coded_row(file, p, c, row.get(), damage, [&](uint32_t y, uint32_t) -> Status {
      const int32_t at = static_cast<int32_t>(y);
      if (n == 1) {
        tiff_row_to_record(f, row.get(), line.get());
        return write_image_line(r, line.get(), at, r.bytes_per_line);
      }
      tiff_row_to_record(f, row.get(), samples.get());
      if (c > 0) SQZ_TRY(read_image_line(r, line.get(), at, r.bytes_per_line));
      for (uint32_t i = 0; i < f.width; ++i) line[size_t{i} * n + c] = samples[i];
      return write_image_line(r, line.get(), at, r.bytes_per_line);
    }));
  }
  return st::ok;
}

// Whether the rows can stay in the file: uncompressed chunky bytes that are the record's bytes,
// in strips the file holds whole.
bool fetchable(const TiffPicture& p) {
  const TiffStripFormat& f = p.format;
  const bool bytes_as_record =
      f.bits_per_sample == 8 && ((f.photometric == tiff_photometric::rgb && f.samples == 3) ||
                                 ((f.photometric == tiff_photometric::min_is_black ||
                                   f.photometric == tiff_photometric::palette) &&
                                  f.samples == 1));
  if (!bytes_as_record || f.compression != tiff_compression::none || f.predictor != 1 || p.planar ||
      p.offsets.size() < p.strips_per_plane)
    return false;
  const uint64_t row_bytes = tiff_row_bytes(f);
  for (uint32_t s = 0; s < p.strips_per_plane; ++s) {
    const uint64_t need = uint64_t{rows_of_strip(p, s)} * row_bytes;
    if (p.offsets[s] > p.dir.file_size || need > p.dir.file_size - p.offsets[s]) return false;
    if (!p.counts.empty() && (s >= p.counts.size() || p.counts[s] < need)) return false;
  }
  return true;
}

// The reader's part of source-file storage: the open file and where each strip's rows lie.
struct TiffFetchBlock {
  platform::File file;
  std::vector<uint32_t> offsets;
  uint64_t row_bytes = 0;
  uint64_t strip_bytes = 0;  // of every strip but the last
  uint64_t image_bytes = 0;
};

// Bytes of the image data from offset on, strip after strip.
int32_t fetch_tiff_rows(int, uint64_t offset, uint8_t* window, uint32_t count, void* block) {
  auto* b = static_cast<TiffFetchBlock*>(block);
  uint32_t done = 0;
  while (done < count && offset + done < b->image_bytes) {
    const uint64_t at = offset + done;
    const uint64_t s = at / b->strip_bytes, within = at % b->strip_bytes;
    const uint64_t left = std::min(b->strip_bytes - within, b->image_bytes - at);
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - done, left));
    const int64_t from = static_cast<int64_t>(b->offsets[s] + within);
    if (b->file.seek(from) != from) break;
    const size_t got = b->file.read(window + done, n);
    done += static_cast<uint32_t>(got);
    if (got != n) break;
  }
  return static_cast<int32_t>(std::min<uint32_t>(done, 0x7FFFFFFF));
}

// The pieces from offset of the image data on, a run of pieces within one strip at a time.
size_t fetch_tiff_rows_at(const void* block, uint64_t offset, const platform::File::Piece* pieces,
                          int count) {
  const auto* b = static_cast<const TiffFetchBlock*>(block);
  constexpr int kBatch = 64;
  platform::File::Piece run[kBatch];
  size_t done = 0;
  int i = 0;
  size_t into = 0;  // bytes of pieces[i] already filled
  while (i < count && offset + done < b->image_bytes) {
    const uint64_t at = offset + done;
    const uint64_t s = at / b->strip_bytes, within = at % b->strip_bytes;
    uint64_t left = std::min(b->strip_bytes - within, b->image_bytes - at);
    int k = 0;
    size_t want = 0;
    while (i < count && k < kBatch && left > 0) {
      const size_t rest = pieces[i].n - into;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(rest, left));
      run[k++] = {static_cast<uint8_t*>(pieces[i].buf) + into, take};
      want += take;
      left -= take;
      into += take;
      if (into == pieces[i].n) ++i, into = 0;
    }
    const size_t got = b->file.read_at(run, k, static_cast<int64_t>(b->offsets[s] + within));
    done += got;
    if (got != want) break;
  }
  return done;
}

void close_tiff_rows(int, void* block) {
  static_cast<TiffFetchBlock*>(block)->file.close();
}

Status keep_in_file(platform::File& file, TiffPicture& p, ImageRecord& r,
                    MemoryServices& services) {
  auto block = std::make_shared<TiffFetchBlock>();
  block->file = std::move(file);
  block->offsets = std::move(p.offsets);
  block->row_bytes = tiff_row_bytes(p.format);
  block->strip_bytes = uint64_t{p.rows_per_strip} * block->row_bytes;
  block->image_bytes = uint64_t{p.dir.height} * block->row_bytes;
  r.fetch_handle = block->file.fd();
  r.fetch = fetch_tiff_rows;
  r.fetch_close = close_tiff_rows;
  r.fetch_at = fetch_tiff_rows_at;
  r.fetch_line_size = static_cast<uint32_t>(block->row_bytes);
  r.fetch_block = std::move(block);
  return allocate_image_store(r, memory_preference::source_file, services);
}

// Whether a picture can be decoded from the file as its lines are read: one of 8 or more record
// bits whose row 0 is the top row, so that the lines are read in the order the strips give them
// (a planar one only through the strip cache, below).
bool decodable_in_file(const TiffPicture& p) {
  return p.record_bits >= 8 && p.dir.orientation == orientation_code::top_down;
}

// Strips decoded for reads at places, from several threads at once: a few slots of decoded
// strips (their record lines), each strip decoded by the first read that wants it while the
// others that want it wait, and, after its own lines, a read decodes the next strip not yet
// decoded into a slot that no read needs any more, so that the threads that read a band's pieces
// decode the strips ahead side by side. Each strip's first damage note is kept and passed on in
// strip order, so that damage reads the same as a decoding from the first strip to the last.
class StripCache {
 public:
  StripCache(const platform::File& file, const TiffPicture& p, uint32_t line_bytes, uint32_t slots,
             DamageNote* damage)
      : file_(file),
        p_(p),
        line_bytes_(line_bytes),
        damage_(damage),
        slots_(slots),
        notes_(size_t{p.strips_per_plane} * planes(p)),
        known_(size_t{p.strips_per_plane} * planes(p), 0) {}

  // The most slots for a picture within the bytes of decoded strips the cache may hold; 0 when
  // fewer than four fit or the picture has one strip.
  static uint32_t slots_for(const TiffPicture& p, uint32_t line_bytes) {
    constexpr uint64_t kBudget = 6u << 20;
    const uint64_t strip = uint64_t{p.rows_per_strip} * line_bytes;
    const uint64_t n = std::min<uint64_t>(kBudget / std::max<uint64_t>(strip, 1), 8);
    return n >= 4 && p.strips_per_plane >= 2 ? static_cast<uint32_t>(n) : 0;
  }

  // The record lines from offset on into the pieces; the bytes delivered.
  size_t read(uint64_t offset, const platform::File::Piece* pieces, int count) {
    size_t want = 0;
    for (int i = 0; i < count; ++i) want += pieces[i].n;
    const uint64_t end = std::min<uint64_t>(offset + want, uint64_t{line_bytes_} * p_.dir.height);
    if (offset >= end) return 0;
    const uint64_t strip_bytes = uint64_t{p_.rows_per_strip} * line_bytes_;
    const uint32_t first = static_cast<uint32_t>(offset / strip_bytes);
    enter(first);
    size_t done = 0;
    int piece = 0;
    size_t into = 0;
    uint32_t s = first;
    for (; offset + done < end; ++s) {
      const std::shared_ptr<const std::vector<uint8_t>> lines = strip(s);
      if (!lines) break;
      const uint64_t from = offset + done - uint64_t{s} * strip_bytes;
      const uint64_t to = std::min<uint64_t>(end - uint64_t{s} * strip_bytes, lines->size());
      const uint8_t* src = lines->data() + from;
      for (uint64_t left = to - from; left > 0 && piece < count;) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(left, pieces[piece].n - into));
        std::memcpy(static_cast<uint8_t*>(pieces[piece].buf) + into, src, k);
        src += k, left -= k, into += k, done += k;
        if (into == pieces[piece].n) ++piece, into = 0;
      }
    }
    leave(first);
    decode_ahead(s > first ? s - 1 : first);
    return done;
  }

 private:
  struct Slot {
    uint32_t strip = 0;
    bool used = false;   // holds a strip, or is decoding one
    bool ready = false;  // the strip's lines are in
    std::shared_ptr<const std::vector<uint8_t>> lines;
  };

  void enter(uint32_t s) {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_.push_back(s);
  }
  void leave(uint32_t s) {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_.erase(std::find(wanted_.begin(), wanted_.end(), s));
  }
  // The lowest strip a read in progress wants; strips below it are wanted no more.
  uint32_t lowest_wanted() const {
    uint32_t low = p_.strips_per_plane;
    for (uint32_t s : wanted_) low = std::min(low, s);
    return low;
  }
  // A slot that may take another strip: free, or holding a strip below low that no read holds.
  Slot* free_slot(uint32_t low) {
    Slot* best = nullptr;
    for (Slot& slot : slots_) {
      if (!slot.used) return &slot;
      if (slot.ready && slot.strip < low && slot.lines.use_count() == 1 &&
          (!best || slot.strip < best->strip))
        best = &slot;
    }
    return best;
  }

  // Strip s's lines: from its slot, once they are in; else decoded here (into a slot when one is
  // free, else for this read alone). None when they cannot be had.
  std::shared_ptr<const std::vector<uint8_t>> strip(uint32_t s) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Slot* found = nullptr;
      for (Slot& slot : slots_)
        if (slot.used && slot.strip == s) found = &slot;
      if (!found) break;
      if (found->ready) return found->lines;
      ready_.wait(lock);
    }
    Slot* slot = free_slot(lowest_wanted());
    if (slot) *slot = Slot{s, true, false, nullptr};
    lock.unlock();
    return decode_into(slot, s);
  }

  // After a read whose last strip was last: the first strip past it that no slot holds, decoded
  // into a slot that holds a strip below last that no read needs.
  void decode_ahead(uint32_t last) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint32_t next = last + 1;
    for (const Slot& slot : slots_)
      if (slot.used && slot.strip >= next) next = slot.strip + 1;
    if (next >= p_.strips_per_plane || next >= last + slots_.size()) return;
    // The strips ahead are refilled once half of them are gone, several at a time by the reads
    // of one band, which decode them side by side.
    const uint32_t ahead = next - last - 1;
    if (ahead * 2 >= slots_.size() && !refilling_) return;
    refilling_ = ahead + 2 < slots_.size();
    Slot* slot = free_slot(std::min(lowest_wanted(), last));
    if (!slot) return;
    *slot = Slot{next, true, false, nullptr};
    lock.unlock();
    static_cast<void>(decode_into(slot, next));
  }

  // Decodes strip s and puts its lines into slot (when given), its damage into the notes.
  std::shared_ptr<const std::vector<uint8_t>> decode_into(Slot* slot, uint32_t s) {
    DamageNote damage[3];
    std::shared_ptr<std::vector<uint8_t>> lines;
    if (decode(s, lines, damage) != st::ok) lines.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines)
      for (uint32_t c = 0; c < planes(p_); ++c) note(c * p_.strips_per_plane + s, damage[c].what());
    if (slot) {
      if (lines) {
        slot->lines = lines;
        slot->ready = true;
      } else {
        *slot = Slot{};
      }
      ready_.notify_all();
    }
    return lines;
  }

  // The planes of colour samples decoded: those of a planar picture, or the one of a chunky one.
  static uint32_t planes(const TiffPicture& p) { return p.planar ? p.colour_planes : 1u; }

  // Strip s's record lines: the chunky strip's, or the strip of each colour plane put into them;
  // notes[c] gets plane c's damage.
  Status decode(uint32_t s, std::shared_ptr<std::vector<uint8_t>>& out, DamageNote* notes) const {
    const uint32_t rows = rows_of_strip(p_, s);
    try {
      out = std::make_shared<std::vector<uint8_t>>(size_t{rows} * line_bytes_);
    } catch (const std::bad_alloc&) {
      return st::no_memory;
    }
    const uint32_t n = planes(p_);
    const uint32_t sample_bytes = n == 1 ? line_bytes_ : p_.dir.width;
    std::unique_ptr<uint8_t[]> samples;
    if (n > 1 && !(samples = try_make_unique<uint8_t[]>(sample_bytes))) return st::no_memory;
    for (uint32_t c = 0; c < n; ++c) {
      ChunkyLines lines(file_, p_, sample_bytes, &notes[c], c);
      SQZ_TRY(lines.start());
      SQZ_TRY(lines.go_to_strip_of(s * p_.rows_per_strip));
      for (uint32_t k = 0; k < rows; ++k) {
        uint8_t* line = out->data() + size_t{k} * line_bytes_;
        if (n == 1) {
          SQZ_TRY(lines.next_line(line));
          continue;
        }
        SQZ_TRY(lines.next_line(samples.get()));
        for (uint32_t i = 0; i < p_.dir.width; ++i) line[size_t{i} * n + c] = samples[i];
      }
    }
    return st::ok;
  }

  // The first note (or none) of strip s of the strip tables is known: the notes known from the
  // first strip on are passed on in order, plane after plane as a load meets them.
  void note(uint32_t s, const char* what) {
    if (known_[s]) return;
    known_[s] = 1;
    notes_[s] = what;
    for (; next_note_ < known_.size() && known_[next_note_]; ++next_note_)
      if (notes_[next_note_] && damage_) damage_->note(notes_[next_note_]);
  }

  const platform::File& file_;
  const TiffPicture& p_;
  uint32_t line_bytes_;
  DamageNote* damage_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> wanted_;  // the first strips of the reads in progress
  std::vector<const char*> notes_;
  std::vector<uint8_t> known_;
  uint32_t next_note_ = 0;
  bool refilling_ = false;  // the strips ahead are being refilled
};

// The reader's part of source-file storage for a picture decoded as it is read: the open file,
// the picture and its strip tables, the decoder of its lines (of each colour plane's lines, whose
// first notes are passed on in plane order once the last line is in) and the last line it gave,
// or the strip cache.
struct TiffDecodeBlock {
  platform::File file;
  TiffPicture picture;
  uint32_t line_bytes = 0;
  std::unique_ptr<ChunkyLines> planes[3];
  DamageNote plane_notes[3];
  DamageNote* damage = nullptr;
  bool notes_passed = false;
  std::unique_ptr<uint8_t[]> line, samples;
  int64_t line_number = -1;            // of line; -1 for none
  std::unique_ptr<StripCache> strips;  // for reads at places; none when strips are too large
};

// Line y into the block's line: each plane's decoder goes on, or back or past a strip to y's.
Status decode_line(TiffDecodeBlock& b, uint32_t y) {
  const TiffPicture& p = b.picture;
  const uint32_t n = p.planar ? p.colour_planes : 1u;
  const uint32_t per_strip = p.rows_per_strip;
  for (uint32_t c = 0; c < n; ++c) {
    ChunkyLines& lines = *b.planes[c];
    if (y < lines.next() || y / per_strip > lines.next() / per_strip)
      SQZ_TRY(lines.go_to_strip_of(y));
    uint8_t* out = n == 1 ? b.line.get() : b.samples.get();
    while (lines.next() <= y) SQZ_TRY(lines.next_line(out));
    if (n > 1)
      for (uint32_t i = 0; i < p.dir.width; ++i) b.line[size_t{i} * n + c] = out[i];
  }
  if (p.planar && y + 1 == p.dir.height && !b.notes_passed) {
    b.notes_passed = true;
    for (uint32_t c = 0; c < n; ++c)
      if (b.plane_notes[c].any() && b.damage) b.damage->note(b.plane_notes[c].what());
  }
  return st::ok;
}

// Bytes of the record's lines from offset on, decoded in order: a read that goes on from the last
// continues the strips' decoding, one that goes back or past a strip starts at its strip.
int32_t fetch_decoded_tiff_rows(int, uint64_t offset, uint8_t* window, uint32_t count,
                                void* block) {
  auto* b = static_cast<TiffDecodeBlock*>(block);
  if (b->strips) {
    const platform::File::Piece piece{window, count};
    return static_cast<int32_t>(std::min<size_t>(b->strips->read(offset, &piece, 1), 0x7FFFFFFF));
  }
  const uint64_t image = uint64_t{b->line_bytes} * b->picture.dir.height;
  uint32_t done = 0;
  while (done < count && offset + done < image) {
    const uint64_t at = offset + done;
    const uint32_t y = static_cast<uint32_t>(at / b->line_bytes);
    const uint32_t within = static_cast<uint32_t>(at % b->line_bytes);
    if (b->line_number != y) {
      b->line_number = -1;
      if (decode_line(*b, y) != st::ok) break;
      b->line_number = y;
    }
    const uint32_t n = std::min(count - done, b->line_bytes - within);
    std::memcpy(window + done, b->line.get() + within, n);
    done += n;
  }
  return static_cast<int32_t>(std::min<uint32_t>(done, 0x7FFFFFFF));
}

size_t fetch_decoded_tiff_rows_at(const void* block, uint64_t offset,
                                  const platform::File::Piece* pieces, int count) {
  return static_cast<const TiffDecodeBlock*>(block)->strips->read(offset, pieces, count);
}

// Leaves a compressed picture in the file: the store's reads decode its strips as they go.
Status keep_decoding_in_file(platform::File& file, TiffPicture& p, ImageRecord& r,
                             MemoryServices& services, DamageNote* damage) {
  const uint32_t slots = StripCache::slots_for(p, r.bytes_per_line);
  auto block = std::make_shared<TiffDecodeBlock>();
  block->file = std::move(file);
  block->picture = std::move(p);
  block->line_bytes = r.bytes_per_line;
  block->damage = damage;
  const TiffPicture& picture = block->picture;
  const uint32_t planes = picture.planar ? picture.colour_planes : 1u;
  const uint32_t sample_bytes = planes == 1 ? r.bytes_per_line : picture.dir.width;
  block->line = try_make_unique<uint8_t[]>(r.bytes_per_line);
  block->samples = try_make_unique<uint8_t[]>(sample_bytes);
  if (!block->line || !block->samples) return st::no_memory;
  for (uint32_t c = 0; c < planes; ++c) {
    // A chunky picture's damage is noted as it is met; the planes' in plane order.
    DamageNote* notes = picture.planar ? &block->plane_notes[c] : damage;
    block->planes[c] = std::make_unique<ChunkyLines>(block->file, picture, sample_bytes, notes, c);
    SQZ_TRY(block->planes[c]->start());
  }
  if (slots > 0) {
    block->strips =
        std::make_unique<StripCache>(block->file, block->picture, r.bytes_per_line, slots, damage);
  }
  r.fetch_handle = block->file.fd();
  r.fetch = fetch_decoded_tiff_rows;
  r.fetch_close = [](int, void* b) { static_cast<TiffDecodeBlock*>(b)->file.close(); };
  r.fetch_at = block->strips ? fetch_decoded_tiff_rows_at : nullptr;
  r.fetch_line_size = r.bytes_per_line;
  r.fetch_block = std::move(block);
  return allocate_image_store(r, memory_preference::source_file, services);
}

}  // namespace

namespace {

// read_tiff, and with decode_in_file a compressed chunky picture left in the file too, decoded as
// its lines are read.
Status read_tiff_picture(const std::string& path, ImageRecord& r, int mode, uint16_t preference,
                         int16_t x, int16_t y, MemoryServices& services, DamageNote* damage,
                         const platform::File* open, bool decode_in_file) {
  platform::File file;
  SQZ_TRY(open_reader_source(path, r, file, open));
  TiffHeader header;
  TiffDirectory d;
  if (!read_tiff_header(file, header) || !walk_directory(file, header, d)) return st::bad_file;
  TiffPicture p;
  SQZ_TRY(check_picture(d, p));
  SQZ_TRY(check_size(p));
  uint8_t palette[768];
  uint16_t entries = 0;
  SQZ_TRY(read_colour_table(file, p, palette, entries));

  const bool in_file = (mode & kLoadLines) && (preference & memory_preference::source_file);
  if (in_file && holds_store(r)) free_image_store(r);
  RecordSetup setup{.width = static_cast<uint16_t>(d.width),
                    .height = static_cast<uint16_t>(d.height),
                    .bits = p.record_bits,
                    .x = x,
                    .y = y,
                    .format = format_id::tiff,
                    .orientation = d.orientation,
                    .colour_order = 0,
                    .palette_count = entries,
                    .palette = palette,
                    .source_size = d.file_size};
  set_up_record(r, setup, path);
  r.flags =
      static_cast<uint16_t>(p.grey ? r.flags | image_flag::grey : r.flags & ~image_flag::grey);
  if (!(mode & kLoadLines)) return st::ok;
  SQZ_TRY(read_strip_tables(file, p));
  if (in_file) {
    if (fetchable(p)) return keep_in_file(file, p, r, services);
    if (decode_in_file && decodable_in_file(p))
      return keep_decoding_in_file(file, p, r, services, damage);
    return st::bad_source_storage;
  }
  const bool allocated_here = !holds_store(r);
  if (allocated_here) SQZ_TRY(allocate_image_store(r, preference, services));
  const Status s = p.planar ? load_planes(file, p, r, damage) : load_chunky(file, p, r, damage);
  if (s != st::ok && allocated_here) free_image_store(r);
  return s;
}

// The compression program's load: in the file where it can be, else decoded into storage.
Status open_for_compression(const std::string& path, ImageRecord& record, MemoryServices& services,
                            DamageNote* damage, const platform::File* open, bool decode_in_file) {
  Status s = read_tiff_picture(path, record, kLoadLines, memory_preference::source_file, 0, 0,
                               services, damage, open, decode_in_file);
  if (s == st::bad_source_storage) {
    // A picture under 8 bits is refused before it is decoded; others are decoded into storage.
    s = record.bits_per_pixel < 8
            ? st::too_few_bits
            : read_tiff_picture(path, record, kLoadLines, memory_preference::any, 0, 0, services,
                                damage, open, false);
  }
  if (s != st::ok) {
    free_image_store(record);
    return s;
  }
  return st::ok;
}

}  // namespace

Status read_tiff(const std::string& path, ImageRecord& r, int mode, uint16_t preference, int16_t x,
                 int16_t y, MemoryServices& services, DamageNote* damage,
                 const platform::File* open) {
  return read_tiff_picture(path, r, mode, preference, x, y, services, damage, open, false);
}

Status open_tiff_for_compression(const std::string& path, ImageRecord& record,
                                 MemoryServices& services, DamageNote* damage,
                                 const platform::File* open) {
  return open_for_compression(path, record, services, damage, open, false);
}

Status open_tiff_rows_for_compression(const std::string& path, ImageRecord& record,
                                      MemoryServices& services, DamageNote* damage,
                                      const platform::File* open) {
  return open_for_compression(path, record, services, damage, open, true);
}
