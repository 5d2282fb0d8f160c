#include "imaging/codec/decode/decoder.h"

#include <algorithm>
#include <cstring>

#include "imaging/codec/decode/jtif_reader.h"
#include "imaging/codec/decode/marker_parser.h"

Status Decoder::start(CodecParams& params, const DecodeSource& source, int pixel_bytes,
                      DecodeInfo& info) {
  if (started_) return st::started_twice;
  free_tile_arrays(tiles_);
  params_ = params;
  info_ = info;
  components_ = info.components;
  image_done_ = false;
  damage_ = nullptr;
  scan_ = ScanDecoder{};
  CodecParams& c = params_;
  if (c.container != kContainerBare) {  // the tables come from the stream, into the slots
    for (int k = 0; k < 4; ++k) c.quant_tables[k] = slots_.quant[k];
    c.dc_tables[0] = slots_.dc[0], c.dc_tables[1] = slots_.dc[1];
    c.ac_tables[0] = slots_.ac[0], c.ac_tables[1] = slots_.ac[1];
  }
  if (!source.callback) return st::no_callback;
  input_.reset(source.callback, source.context, source.length);
  SQZ_TRY(read_headers(c));
  SQZ_TRY(plan_tiles(c));
  SQZ_TRY(plan_layout(c));
  SQZ_TRY(build_tables(c));
  choose_output(pixel_bytes);
  SQZ_TRY(scan_start());
  params = c;
  info = info_;
  info.components = components_;
  started_ = true;
  return st::ok;
}

Status Decoder::read_headers(CodecParams& c) {
  switch (c.container) {
    case kContainerBare:  // the caller has put everything into the block
      return st::ok;
    case kContainerJfif:
      return parse_markers(input_, c, slots_, numbers_, components_);
    case kContainerTiff:
      return read_jtif_directory(input_, c, slots_, tiles_, info_.top_down, components_);
    default:
      return st::bad_file;
  }
}

// JTIF: the tiles must fill the grid of the image and tile size; tile 0's data follows the
// directory's last values, and the tiles behind it in the file are asked for with it.
Status Decoder::plan_tiles(const CodecParams& c) {
  tile_ = 0;
  if (tiles_.offsets.empty()) return st::ok;
  const uint32_t across = c.tile_width ? (c.width + c.tile_width - 1u) / c.tile_width : 0;
  const uint32_t down = c.tile_height ? (c.height + c.tile_height - 1u) / c.tile_height : 0;
  if (uint64_t{across} * down != tiles_.offsets.size()) return st::bad_file;
  const uint64_t run = contiguous_tiles(tiles_) - tiles_.byte_counts[0];
  input_.set_look_ahead(static_cast<uint32_t>(std::min<uint64_t>(run, 65535)));
  input_.set_limit(tiles_.byte_counts[0]);
  return st::ok;
}

// The MCU size, the bits per pixel, the conversion and the band plan.
Status Decoder::plan_layout(CodecParams& c) {
  // A one-component scan is not interleaved: one block per MCU, whatever its factors say.
  if (components_ == 1) c.h_sampling[0] = c.v_sampling[0] = 1;
  uint16_t mcu_width, mcu_height, bits;
  SQZ_TRY(check_sampling(c.colour_space, c.h_sampling, c.v_sampling, mcu_width, mcu_height));
  SQZ_TRY(pixel_bits(c.pixel_model, c.component_bits, c.extra_bits, bits));
  SQZ_TRY(setup_conversion(c.pixel_model, c.component_bits, c.extra_bits, c.colour_space,
                           c.h_sampling, c.v_sampling, conv_));
  return plan_bands_for(c, conv_, bits, geo_);
}

// Every component's tables present and valid, at most two distinct Huffman tables of a class;
// then the derived tables.
Status Decoder::build_tables(CodecParams& c) {
  const int n = c.colour_space == 0 ? 3 : 1;
  for (int k = 0; k < n; ++k) {
    if (!c.quant_tables[k]) return st::bad_quant_table;
    if (!c.dc_tables[k]) return st::bad_dc_table;
    if (!c.ac_tables[k]) return st::bad_ac_table;
  }
  int map[4], distinct = n;
  SQZ_TRY(dedupe_tables(distinct, kQuantClass, c.quant_tables, map));
  distinct = n;
  SQZ_TRY(dedupe_tables(distinct, kDcClass, c.dc_tables, map));
  if (distinct > 2) return st::too_many_dc_tables;
  distinct = n;
  SQZ_TRY(dedupe_tables(distinct, kAcClass, c.ac_tables, map));
  if (distinct > 2) return st::too_many_ac_tables;
  for (int k = 0; k < n; ++k)
    build_component_tables(c.quant_tables[k], c.dc_tables[k], c.ac_tables[k], comp_[k]);
  if (components_ > n) components_ = n;
  return st::ok;
}

void Decoder::choose_output(int pixel_bytes) {
  ColourOutput& co = out_;
  co.pixel_bytes = pixel_bytes;
  co.mcu_width = conv_.mcu_width;
  co.mcu_height = conv_.mcu_height;
  co.luma_blocks = conv_.blocks[0];
  if (components_ == 1 && co.luma_blocks == 1)
    co.variant = OutputVariant::grey;
  else
    co.variant = conv_.pattern == 1   ? OutputVariant::one_by_one
                 : conv_.pattern == 2 ? OutputVariant::two_by_two
                 : conv_.pattern == 3 ? OutputVariant::four_by_one
                                      : OutputVariant::two_by_one;
}

Status Decoder::scan_start() {
  SQZ_TRY(scan_.start(input_));
  // Chrominance blocks that a grey source never decodes read as zero.
  if (components_ == 1) std::memset(blocks_, 0, sizeof blocks_);
  return st::ok;
}

// Data without markers (ZUNT) ends with the picture: the rest of its last byte, and a stuffing
// zero, are all that may follow.
void Decoder::check_data_end() {
  constexpr int64_t kTrailingBits = 15;
  if (params_.container == kContainerBare && !damage_ && !scan_.damage() &&
      scan_.bits_left(input_) > kTrailingBits)
    damage_ = damage_text::data_past_picture;
}

Status Decoder::next_tile() {
  if (!damage_) damage_ = scan_.damage();
  ++tile_;
  if (tile_ >= tiles_.offsets.size()) return st::bad_file;
  const uint64_t run = contiguous_tiles(tiles_, tile_);
  input_.set_look_ahead(static_cast<uint32_t>(std::min<uint64_t>(run, 65535)));
  SQZ_TRY(input_.position_at(tiles_.offsets[tile_]));
  input_.set_limit(tiles_.byte_counts[tile_]);
  return scan_start();
}

// Converts the MCU into the band: rows are the band rows of the segment's top row on, row_count of
// them inside the image, x the MCU's column in the band. An MCU that lies wholly inside the image
// goes straight into the rows; one that reaches past the right or bottom edge goes through the
// work area, of which the visible part is copied.
[[gnu::always_inline]] inline void Decoder::emit_mcu(uint8_t* const* rows, int row_count,
                                                     uint32_t x, int columns) {
  const ColourOutput& co = out_;
  const int bpp = co.pixel_bytes;
  uint8_t* dest[16];
  const size_t column_offset = size_t{x} * bpp;
  for (int k = 0; k < row_count; ++k) dest[k] = rows[k] + column_offset;
  if (columns == co.mcu_width && row_count == co.mcu_height) {
    convert_mcu_out(co, &blocks_[0][0], dest, columns, row_count);
    return;
  }
  uint8_t* work_rows[16];
  for (int k = 0; k < co.mcu_height; ++k)
    work_rows[k] = work_ + static_cast<size_t>(k) * co.mcu_width * bpp;
  convert_mcu_out(co, &blocks_[0][0], work_rows, co.mcu_width, co.mcu_height);
  for (int k = 0; k < row_count; ++k) std::memcpy(dest[k], work_rows[k], size_t(columns) * bpp);
}

// Decodes the MCUs of one segment (a piece of an MCU row) into the band rows.
void Decoder::decode_segment(uint8_t* const* rows, const Rect& band) {
  const Geometry& g = geo_;
  const int luma = out_.luma_blocks;
  // The rows of the band that the segment's MCUs reach, inside the image: none below its bottom.
  int row_count = 0;
  uint8_t* const* segment_rows = rows;
  if (g.seg_top < g.height) {
    const uint32_t last = std::min<uint32_t>(g.height - 1u, band.bottom);
    row_count = static_cast<int>(std::min<uint32_t>(g.mcu_height, last - g.seg_top + 1));
    segment_rows = rows + (g.seg_top - band.top);
  }
  for (uint32_t x = g.seg_left; x <= g.seg_right; x += g.mcu_width) {
    if (!scan_.restart_check(params_.restart_interval)) {
      scan_.count_mcus((g.seg_right + 1 - x) / g.mcu_width);
      return;
    }
    int b = 0;
    for (int c = 0; c < components_; ++c) {
      const int n = c == 0 ? luma : 1;
      for (int i = 0; i < n; ++i, ++b) {
        scan_.decode_block(blocks_[b], c, comp_[c]);
        inverse_transform(blocks_[b]);
      }
    }
    scan_.count_mcus(1);
    if (row_count > 0 && x < g.width) {
      const int columns = static_cast<int>(std::min<uint32_t>(g.mcu_width, g.width - x));
      emit_mcu(segment_rows, row_count, x - band.left, columns);
    }
  }
  // ZUNT data has no markers to tell its damage (or a writer's other scramble constant) by: DC
  // values far outside the range of 8-bit samples do, looked at once a segment.
  if (params_.container == kContainerBare) scan_.check_predictions(components_, comp_);
}

Status Decoder::next_band(uint8_t* const* rows, Rect& band) {
  if (!started_) return st::not_started;
  Geometry& g = geo_;
  if (image_done_) {
    band = Rect{1, 0, 0, 0};
    started_ = false;
    return st::ok;
  }
  const uint32_t W = g.width, H = g.height;
  band.left = static_cast<uint16_t>(g.band_left);
  band.top = static_cast<uint16_t>(g.band_top);
  band.right = static_cast<uint16_t>(std::min<uint32_t>(g.band_right, W - 1));
  band.bottom = static_cast<uint16_t>(std::min<uint32_t>(g.band_bottom, H - 1));
  auto inside = [&]() {
    const bool rows_in = g.seg_top >= g.band_top && g.seg_top <= g.band_bottom;
    const bool cols_in = g.seg_left >= g.band_left && g.seg_left <= g.band_right;
    return rows_in && cols_in;
  };
  while (inside()) {
    decode_segment(rows, band);
    const SegmentStep next = advance_segment(g);
    if (next == SegmentStep::same_tile) continue;
    if (next == SegmentStep::image_done) {
      image_done_ = true;
      check_data_end();
      return st::ok;
    }
    if (Status s = next_tile(); s != st::ok) {
      started_ = false;
      return s;
    }
  }
  ::next_band(g);
  return st::ok;
}

void Decoder::finish() {
  free_tile_arrays(tiles_);
  for (ComponentTables& k : comp_) k.dc_lookup.clear(), k.ac_lookup.clear();
  started_ = false;
}

Status Decoder::abandon() {
  if (!started_) return st::not_in_progress;
  started_ = false;
  return st::ok;
}
