#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/codec/container/container.h"
#include "imaging/codec/container/jtif_directory.h"

namespace {

// The values read after the walk, from their offsets.
enum class Deferred {
  bits,
  x_resolution,
  y_resolution,
  tile_offsets,
  tile_counts,
  reference,
  q_offsets,
  dc_offsets,
  ac_offsets,
  q_table,
  dc_table,
  ac_table
};

struct DeferredRead {
  uint32_t offset;
  Deferred kind;
  int component;
};

// One directory entry as it stands in the file.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
  uint16_t short_value;   // the first SHORT of the value field
  uint16_t second_short;  // the second
};

Entry parse_entry(const uint8_t* e) {
  return {get_le16(e),     get_le16(e + 2), get_le32(e + 4),
          get_le32(e + 8), get_le16(e + 8), get_le16(e + 10)};
}

// The expected count of a template row; -1 for any.
int64_t expected_count(JtifCount count, int samples) {
  switch (count) {
    case JtifCount::one:
      return 1;
    case JtifCount::any:
      return -1;
    case JtifCount::samples:
      return samples;
    case JtifCount::two:
      return 2;
    case JtifCount::six:
      return 6;
  }
  return -1;
}

bool type_and_count_match(const Entry& e, const JtifEntry& want, int samples) {
  const int64_t count = expected_count(want.count, samples);
  return e.type == want.type && (count < 0 || e.count == static_cast<uint64_t>(count));
}

// PhotometricInterpretation: 0 and 1 grey, 2 RGB, 5 CMYK, 6 Y Cb Cr.
bool colour_space_of(uint16_t photometric, ColourSpace& colour_space) {
  switch (photometric) {
    case 0:
    case 1:
      colour_space = kColourGrey;
      return true;
    case 2:
      colour_space = kColourRgb;
      return true;
    case 5:
      colour_space = kColourCmyk;
      return true;
    case 6:
      colour_space = kColourYCbCr;
      return true;
    default:
      return false;
  }
}

// SamplesPerPixel: 1 grey, 3 colour, 4 (no components the decoder has).
bool pixel_model_of(uint16_t samples, PixelModel& pixel_model) {
  switch (samples) {
    case 1:
      pixel_model = kPixelsGrey;
      return true;
    case 3:
      pixel_model = kPixelsColour;
      return true;
    case 4:
      pixel_model = kPixelsFour;
      return true;
    default:
      return false;
  }
}

const JtifEntry& ycc_entry(uint16_t tag) {
  for (const JtifEntry& e : kJtifYccEntries)
    if (e.tag == tag) return e;
  return kJtifYccEntries[0];
}

class JtifDirectoryReader {
 public:
  JtifDirectoryReader(InputSource& in, CodecParams& params, TableSlots& slots, TileArrays& tiles,
                      bool& top_down)
      : in_(in), c_(params), slots_(slots), tiles_(tiles), top_down_(top_down) {}

  // The template match: the walk over the entries in file order.
  Status walk();
  // The deferred reads, in the order of their offsets.
  Status read_deferred();
  // The components' table pointers; three or four components share the two slots of a class.
  Status assign_tables();
  int samples() const { return n_; }

 private:
  Status match_row(const Entry& e);
  Status extra_entry(const Entry& e);
  Status check_tile_arrays() const;
  Status read_one(size_t i);
  Status read_tile_array(const DeferredRead& r);
  Status read_huffman_table(const DeferredRead& r);
  uint8_t* dc_table(int k) { return k < 2 ? slots_.dc[k] : dc_spare_[k - 2]; }
  uint8_t* ac_table(int k) { return k < 2 ? slots_.ac[k] : ac_spare_[k - 2]; }
  Status assign_class(bool dc);

  InputSource& in_;
  CodecParams& c_;
  TableSlots& slots_;
  TileArrays& tiles_;
  bool& top_down_;
  std::vector<DeferredRead> reads_;
  size_t row_ = 0;  // the next template row to match
  int n_ = 0;       // SamplesPerPixel
  uint32_t tile_entries_ = 0, offset_entries_ = 0;
  // The DC and AC tables of components 2 and 3, while the directory is read.
  uint8_t dc_spare_[2][16 + kDcSymbols] = {};
  uint8_t ac_spare_[2][16 + kAcSymbols] = {};
};

Status JtifDirectoryReader::walk() {
  uint8_t head[10];
  SQZ_TRY(in_.copy(head, 10, 0));
  if (std::memcmp(head, kJtifHeader, sizeof kJtifHeader) != 0) return st::bad_file;
  const uint16_t entries = get_le16(head + 8);
  if (entries < kJtifRequiredRows) return st::bad_file;
  for (uint16_t i = 0; i < entries; ++i) {
    uint8_t raw[12];
    SQZ_TRY(in_.copy(raw, 12));
    const Entry e = parse_entry(raw);
    // Entries are matched in template order only: a template tag met while an earlier row is
    // still expected is passed over like an unknown tag.
    if (row_ < std::size(kJtifDirectory) && e.tag == kJtifDirectory[row_].tag) {
      if (!type_and_count_match(e, kJtifDirectory[row_], n_)) return st::bad_file;
      SQZ_TRY(match_row(e));
      ++row_;
    } else {
      SQZ_TRY(extra_entry(e));
    }
  }
  if (row_ < kJtifRequiredRows) return st::bad_file;
  // The two tile arrays must agree with each other.
  if (tile_entries_ == 0 || tile_entries_ != offset_entries_ || n_ < 1 || n_ > 4)
    return st::bad_file;
  return st::ok;
}

Status JtifDirectoryReader::match_row(const Entry& e) {
  const uint16_t v = e.short_value;
  switch (e.tag) {
    case tiff_tag::new_subfile_type:
      return e.value == 0 ? st::ok : st::bad_file;
    case tiff_tag::image_width:
      c_.width = static_cast<uint16_t>(std::min<uint32_t>(e.value, 0xFFFF));
      break;
    case tiff_tag::image_length:
      c_.height = static_cast<uint16_t>(std::min<uint32_t>(e.value, 0xFFFF));
      break;
    case tiff_tag::bits_per_sample:
      reads_.push_back({e.value, Deferred::bits, 0});
      break;
    case tiff_tag::compression:
      return e.value == tiff_compression::jpeg ? st::ok : st::bad_file;
    case tiff_tag::photometric_interpretation:
      return colour_space_of(v, c_.colour_space) ? st::ok : st::bad_file;
    case tiff_tag::samples_per_pixel:
      if (!pixel_model_of(v, c_.pixel_model)) return st::bad_file;
      n_ = v;
      break;
    case tiff_tag::x_resolution:
      reads_.push_back({e.value, Deferred::x_resolution, 0});
      break;
    case tiff_tag::y_resolution:
      reads_.push_back({e.value, Deferred::y_resolution, 0});
      break;
    case tiff_tag::planar_configuration:
      return v == 1 ? st::ok : st::bad_file;
    case tiff_tag::resolution_unit: {
      static constexpr int16_t kUnits[6] = {-1, 0, 1, 2, 1, 2};
      c_.resolution_unit = v < 6 ? kUnits[v] : 0;
      break;
    }
    case tiff_tag::tile_width:
      c_.tile_width = v;
      break;
    case tiff_tag::tile_length:
      c_.tile_height = v;
      break;
    case tiff_tag::tile_offsets:
      offset_entries_ = e.count;
      reads_.push_back({e.value, Deferred::tile_offsets, 0});
      break;
    case tiff_tag::tile_byte_counts:
      tile_entries_ = e.count;
      reads_.push_back({e.value, Deferred::tile_counts, 0});
      break;
    case tiff_tag::jpeg_proc:
      return v == 0 ? st::ok : st::bad_file;
    case tiff_tag::jpeg_restart_interval:
      c_.restart_interval = v;
      break;
    case tiff_tag::jpeg_q_tables:
      reads_.push_back({e.value, Deferred::q_offsets, 0});
      break;
    case tiff_tag::jpeg_dc_tables:
      reads_.push_back({e.value, Deferred::dc_offsets, 0});
      break;
    case tiff_tag::jpeg_ac_tables:
      reads_.push_back({e.value, Deferred::ac_offsets, 0});
      break;
    case tiff_tag::orientation:
      top_down_ = !(v == 1 || v == 2 || v == 5 || v == 6);
      break;
    default:
      break;
  }
  return st::ok;
}

Status JtifDirectoryReader::extra_entry(const Entry& e) {
  switch (e.tag) {
    case tiff_tag::jtif_528:
      return type_and_count_match(e, ycc_entry(e.tag), n_) && e.short_value == 2 ? st::ok
                                                                                 : st::bad_file;
    case tiff_tag::ycbcr_coefficients:
      return st::bad_file;
    case tiff_tag::ycbcr_subsampling: {
      auto factor_ok = [](uint16_t f) { return f == 1 || f == 2 || f == 4; };
      if (!type_and_count_match(e, ycc_entry(e.tag), n_) || !factor_ok(e.short_value) ||
          !factor_ok(e.second_short))
        return st::bad_file;
      c_.h_sampling[0] = static_cast<int16_t>(e.short_value);
      c_.v_sampling[0] = static_cast<int16_t>(e.second_short);
      for (int k = 1; k < 3; ++k) c_.h_sampling[k] = c_.v_sampling[k] = 1;
      return st::ok;
    }
    case tiff_tag::reference_black_white:
      if (!type_and_count_match(e, ycc_entry(e.tag), n_)) return st::bad_file;
      reads_.push_back({e.value, Deferred::reference, 0});
      return st::ok;
    default:  // every other tag is passed over
      return st::ok;
  }
}

bool by_offset(const DeferredRead& a, const DeferredRead& b) {
  return a.offset < b.offset;
}

// The tile arrays hold one entry for each tile of the grid that the image and tile size make, and
// lie inside the file: a count that says otherwise is refused before anything is allocated for it
// (bad_file), and so are arrays that reach past the end of the file (input_ended, as reading them
// would end).
Status JtifDirectoryReader::check_tile_arrays() const {
  auto tiles_in = [](uint32_t length, uint32_t tile) {
    return tile ? (uint64_t{length} + tile - 1) / tile : 0;
  };
  if (tiles_in(c_.width, c_.tile_width) * tiles_in(c_.height, c_.tile_height) != tile_entries_)
    return st::bad_file;
  const int64_t length = in_.length();
  if (length < 0) return st::ok;  // a stream of unknown length: the reads will tell
  for (const DeferredRead& r : reads_)
    if ((r.kind == Deferred::tile_offsets || r.kind == Deferred::tile_counts) &&
        uint64_t{r.offset} + uint64_t{4} * tile_entries_ > static_cast<uint64_t>(length))
      return st::input_ended;
  return st::ok;
}

Status JtifDirectoryReader::read_deferred() {
  SQZ_TRY(check_tile_arrays());
  SQZ_TRY(alloc_tile_arrays(tiles_, tile_entries_));
  c_.tile_count = static_cast<uint16_t>(std::min<uint32_t>(tile_entries_, 0xFFFF));
  std::stable_sort(reads_.begin(), reads_.end(), by_offset);
  // The list grows while it is worked off (the table offsets add the tables): no iterators.
  for (size_t i = 0; i < reads_.size(); ++i) SQZ_TRY(read_one(i));
  return st::ok;
}

Status JtifDirectoryReader::read_one(size_t i) {
  const DeferredRead r = reads_[i];
  switch (r.kind) {
    case Deferred::bits: {  // not examined
      uint8_t b[8];
      return in_.copy(b, 2u * n_, r.offset);
    }
    case Deferred::x_resolution:
    case Deferred::y_resolution: {  // 8 bytes, unchanged
      uint8_t b[8];
      SQZ_TRY(in_.copy(b, 8, r.offset));
      std::memcpy(r.kind == Deferred::x_resolution ? &c_.x_resolution : &c_.y_resolution, b, 8);
      return st::ok;
    }
    case Deferred::tile_offsets:
    case Deferred::tile_counts:
      return read_tile_array(r);
    case Deferred::reference: {
      uint8_t b[24];
      SQZ_TRY(in_.copy(b, 24, r.offset));
      static constexpr uint32_t kWant[6] = {0, 255, 128, 255, 128, 255};
      for (int k = 0; k < 6; ++k)
        if (get_le32(b + 4 * k) != kWant[k]) return st::bad_file;
      return st::ok;
    }
    case Deferred::q_offsets:
    case Deferred::dc_offsets:
    case Deferred::ac_offsets: {
      uint8_t b[16];
      SQZ_TRY(in_.copy(b, 4u * n_, r.offset));
      const Deferred table = r.kind == Deferred::q_offsets    ? Deferred::q_table
                             : r.kind == Deferred::dc_offsets ? Deferred::dc_table
                                                              : Deferred::ac_table;
      for (int k = 0; k < n_; ++k) reads_.push_back({get_le32(b + 4 * k), table, k});
      std::stable_sort(reads_.begin() + static_cast<long>(i) + 1, reads_.end(), by_offset);
      return st::ok;
    }
    case Deferred::q_table:
      return in_.copy(slots_.quant[r.component], 64, r.offset);
    case Deferred::dc_table:
    case Deferred::ac_table:
      return read_huffman_table(r);
  }
  return st::ok;
}

// count x 4 bytes at the offset, a piece at a time, into the tile array of the entry's kind.
Status JtifDirectoryReader::read_tile_array(const DeferredRead& r) {
  std::vector<uint32_t>& out =
      r.kind == Deferred::tile_offsets ? tiles_.offsets : tiles_.byte_counts;
  SQZ_TRY(in_.position_at(r.offset));
  constexpr uint32_t kPiece = 1024;
  uint8_t b[4 * kPiece];
  for (uint32_t k = 0; k < tile_entries_;) {
    const uint32_t n = std::min(kPiece, tile_entries_ - k);
    SQZ_TRY(in_.copy(b, 4 * n));
    for (uint32_t i = 0; i < n; ++i, ++k) out[k] = get_le32(b + 4 * i);
  }
  return st::ok;
}

// 16 code counts at the offset, then as many symbols as they add up to; a table with more symbols
// than its slot holds is refused before it is read.
Status JtifDirectoryReader::read_huffman_table(const DeferredRead& r) {
  const bool dc = r.kind == Deferred::dc_table;
  uint8_t* dest = dc ? dc_table(r.component) : ac_table(r.component);
  SQZ_TRY(in_.copy(dest, 16, r.offset));
  uint32_t symbols = 0;
  for (int k = 0; k < 16; ++k) symbols += dest[k];
  if (symbols > (dc ? kDcSymbols : kAcSymbols)) return dc ? st::bad_dc_table : st::bad_ac_table;
  return in_.copy(dest + 16, symbols);
}

Status JtifDirectoryReader::assign_class(bool dc) {
  const uint8_t* tables[4];
  for (int k = 0; k < n_; ++k) tables[k] = dc ? dc_table(k) : ac_table(k);
  const uint8_t** pointers = dc ? c_.dc_tables : c_.ac_tables;
  for (int k = 0; k < n_; ++k) pointers[k] = tables[k];
  if (n_ <= 2) return st::ok;
  int map[4], distinct = n_;
  SQZ_TRY(dedupe_tables(distinct, dc ? kDcClass : kAcClass, tables, map));
  if (distinct > 2) return st::bad_file;
  // When component 1 shares component 0's table, the one other table moves into slot 1.
  if (map[1] == 0) {
    for (int k = 2; k < n_; ++k)
      if (map[k] == k) {
        uint8_t* slot1 = dc ? slots_.dc[1] : slots_.ac[1];
        std::memcpy(slot1, tables[k], dc ? sizeof slots_.dc[1] : sizeof slots_.ac[1]);
        pointers[k] = slot1;
        for (int j = k + 1; j < n_; ++j)
          if (map[j] == k) pointers[j] = pointers[k];
        break;
      }
  }
  for (int k = 1; k < n_; ++k)
    if (map[k] != k && map[k] < k) pointers[k] = pointers[map[k]];
  return st::ok;
}

Status JtifDirectoryReader::assign_tables() {
  for (int k = 0; k < n_ && k < 4; ++k) c_.quant_tables[k] = slots_.quant[k];
  SQZ_TRY(assign_class(true));
  return assign_class(false);
}

}  // namespace

Status read_jtif_directory(InputSource& in, CodecParams& params, TableSlots& slots,
                           TileArrays& tiles, bool& top_down, int& components) {
  JtifDirectoryReader reader(in, params, slots, tiles, top_down);
  SQZ_TRY(reader.walk());
  SQZ_TRY(reader.read_deferred());
  SQZ_TRY(reader.assign_tables());
  if (reader.samples() == 1) components = 1;
  return st::ok;
}
