#include "imaging/codec/encode/encoder.h"

#include <algorithm>
#include <cstring>

#include "imaging/codec/common/quant_scaling.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/encode/component_tables.h"
#include "imaging/codec/encode/fdct.h"
#include "imaging/codec/encode/jfif_writer.h"
#include "imaging/codec/encode/tiff_writer.h"

// ---- start ----

Status Encoder::start(CodecParams& params) {
  if (started_) return st::started_twice;
  free_tile_arrays(tiles_);
  params_ = params;
  if (!params_.write) return st::no_callback;
  SQZ_TRY(describe_pixels());
  SQZ_TRY(plan_bands_for(params_, conv_, bits_per_pixel_, geo_));
  SQZ_TRY(prepare_tables());
  choose_converter();
  window_.reset(params_.write, params_.callback_context);
  SQZ_TRY(prepare_tiles());
  SQZ_TRY(write_headers());
  SQZ_TRY(start_tile());
  tile_ = 0;
  tiles_.offsets[0] = static_cast<uint32_t>(window_.position());
  started_ = true;
  params.band_width = params_.band_width;
  params.band_height = params_.band_height;
  params.tile_count = params_.tile_count;
  params.tile_offsets = params_.tile_offsets;
  params.tile_byte_counts = params_.tile_byte_counts;
  return st::ok;
}

// The MCU size, the bits per pixel and the pixel layout and sampling pattern of the block.
Status Encoder::describe_pixels() {
  const CodecParams& p = params_;
  uint16_t mcu_w, mcu_h;
  SQZ_TRY(check_sampling(p.colour_space, p.h_sampling, p.v_sampling, mcu_w, mcu_h));
  SQZ_TRY(pixel_bits(p.pixel_model, p.component_bits, p.extra_bits, bits_per_pixel_));
  SQZ_TRY(setup_conversion(p.pixel_model, p.component_bits, p.extra_bits, p.colour_space,
                           p.h_sampling, p.v_sampling, conv_));
  components_ = p.colour_space == 0 ? 3 : 1;
  return st::ok;
}

// Tables: the defaults where none is given, de-duplicated, the quantisation tables scaled by the
// quality value; the components point at the first of their equal tables, so that the headers
// write each once. Then the encoder tables and the Huffman codes.
Status Encoder::prepare_tables() {
  CodecParams& p = params_;
  const int n = components_;
  for (int c = 0; c < n; ++c) {
    const bool luma = c == 0;
    if (!p.quant_tables[c]) p.quant_tables[c] = luma ? kLuminanceQuant : kChrominanceQuant;
    if (!p.dc_tables[c]) p.dc_tables[c] = luma ? kDcLuminance : kDcChrominance;
    if (!p.ac_tables[c]) p.ac_tables[c] = luma ? kAcLuminance : kAcChrominance;
  }
  for (int c = n; c < 4; ++c) p.quant_tables[c] = p.dc_tables[c] = p.ac_tables[c] = nullptr;

  TableMap quant, dc, ac;
  SQZ_TRY(map_component_tables(kQuantClass, p.quant_tables, n, quant));
  for (int c = 0; c < n; ++c)
    if (quant.map[c] == c) SQZ_TRY(scale_table(p.quant_tables[c], p.quality, scaled_[c]));
  for (int c = 0; c < n; ++c) p.quant_tables[c] = scaled_[quant.map[c]];
  SQZ_TRY(map_component_tables(kDcClass, p.dc_tables, n, dc));
  if (dc.distinct > 2) return st::too_many_dc_tables;
  for (int c = 0; c < n; ++c) p.dc_tables[c] = p.dc_tables[dc.map[c]];
  SQZ_TRY(map_component_tables(kAcClass, p.ac_tables, n, ac));
  if (ac.distinct > 2) return st::too_many_ac_tables;
  for (int c = 0; c < n; ++c) p.ac_tables[c] = p.ac_tables[ac.map[c]];

  for (int c = 0; c < n; ++c) {
    build_encoder_table(p.quant_tables[c], quant_[c]);
    huffman_codes(p.dc_tables[c], dc_[c]);
    huffman_codes(p.ac_tables[c], ac_[c]);
    pack_codes(dc_[c], dc_packed_[c]);
    pack_codes(ac_[c], ac_packed_[c]);
  }
  restart_countdown_ = p.restart_interval;
  restart_index_ = 0;
  return st::ok;
}

// The conversion of one MCU: grey, or Y, Cb and Cr at the sampling pattern's subsampling.
void Encoder::choose_converter() {
  McuConverter& mc = converter_;
  mc.bytes_per_pixel = conv_.bytes_per_pixel;
  mc.mcu_width = conv_.mcu_width;
  mc.mcu_height = conv_.mcu_height;
  mc.luma_blocks = conv_.blocks[0];
  mc.chroma_blocks = components_ == 3 ? 2 : 0;
  if (conv_.layout == 0)
    mc.variant = components_ == 1 ? ConvertVariant::grey : ConvertVariant::grey_to_ycc;
  else
    mc.variant = conv_.pattern == 1   ? ConvertVariant::ycc444
                 : conv_.pattern == 0 ? ConvertVariant::ycc2x1
                 : conv_.pattern == 2 ? ConvertVariant::ycc2x2
                                      : ConvertVariant::ycc4x1;
  // The kernels, and the tables of each block of an MCU.
  kernels_ = select_encode_kernels(options_.simd);
  reference_ = kernels_.level == SimdLevel::scalar;
  McuQuantTables& t = mcu_tables_;
  t.blocks = coding_.blocks = mc.luma_blocks + mc.chroma_blocks;
  for (int b = 0; b < t.blocks; ++b) {
    const int comp = b < mc.luma_blocks ? 0 : 1 + (b - mc.luma_blocks);
    t.table[b] = &quant_[comp];
    coding_.component[b] = static_cast<uint8_t>(comp);
    coding_.dc[b] = &dc_packed_[comp];
    coding_.ac[b] = &ac_packed_[comp];
  }
}

// The tile arrays, one entry per tile.
Status Encoder::prepare_tiles() {
  CodecParams& p = params_;
  const Geometry& g = geo_;
  const uint32_t across = (p.width + g.tile_width - 1u) / g.tile_width;
  const uint32_t down = (p.height + g.tile_height - 1u) / g.tile_height;
  SQZ_TRY(alloc_tile_arrays(tiles_, across * down));
  p.tile_count = static_cast<uint16_t>(across * down);
  p.tile_offsets = tiles_.offsets.data();
  p.tile_byte_counts = tiles_.byte_counts.data();
  p.tile_width = g.tile_width;
  p.tile_height = g.tile_height;
  return st::ok;
}

Status Encoder::write_headers() {
  switch (params_.container) {
    case kContainerJfif:
      return write_jfif_headers(params_, components_, window_);
    case kContainerTiff:
      return write_tiff_headers(params_, window_);
    case kContainerBare:
      return st::ok;
    default:
      return st::bad_file;
  }
}

// ---- bands ----

Status Encoder::feed_band(const uint8_t* const* rows, Rect& band) {
  if (!started_) return st::not_started;
  Geometry& g = geo_;
  const uint32_t W = g.width, H = g.height;
  auto inside = [&]() {
    bool rows_in = g.seg_top >= band.top && (g.seg_top <= band.bottom || band.bottom == H - 1);
    bool cols_in = g.seg_left >= band.left && (g.seg_left <= band.right || band.right == W - 1);
    return rows_in && cols_in;
  };
  while (inside()) {
    if (Status s = encode_segment(rows, band); s != st::ok) return fail(s);
    const bool tile_done = (g.seg_bottom + 1) % g.padded_tile_height == 0 &&
                           (g.seg_right + 1) % g.padded_tile_width == 0;
    if (tile_done)
      if (Status s = flush_bits(); s != st::ok) return fail(s);
    const SegmentStep next = advance_segment(g);
    if (next == SegmentStep::same_tile) continue;
    tiles_.byte_counts[tile_] = static_cast<uint32_t>(window_.tile_bytes);
    if (next == SegmentStep::image_done) return finish_image(band);
    ++tile_;
    if (tile_ >= tiles_.offsets.size()) return fail(st::bad_file);
    tiles_.offsets[tile_] = static_cast<uint32_t>(window_.position());
    if (Status s = start_tile(); s != st::ok) return fail(s);
  }
  next_band(g);
  wanted_band(band);
  return st::ok;
}

// Encodes the current segment (one MCU row of a tile, or part of one) from the band's rows.
Status Encoder::encode_segment(const uint8_t* const* rows, const Rect& band) {
  const Geometry& g = geo_;
  const int bpp = conv_.bytes_per_pixel;
  const uint32_t W = g.width, H = g.height;
  // The rows of the segment and how much of it is real image.
  const uint32_t tile_left = g.seg_left / g.padded_tile_width * g.padded_tile_width;
  const uint32_t real_right = std::min<uint32_t>(W, tile_left + g.tile_width);
  const int columns = static_cast<int>(std::min<uint32_t>(real_right, g.seg_right + 1)) -
                      static_cast<int>(g.seg_left);
  const uint32_t last_row = std::min<uint32_t>(H - 1, band.bottom);
  const int row_count =
      g.seg_top > last_row
          ? 0
          : static_cast<int>(std::min<uint32_t>(g.mcu_height, last_row - g.seg_top + 1));
  const uint8_t* seg_rows[kMaxMcuRows] = {};
  for (int k = 0; k < row_count; ++k)
    seg_rows[k] = rows[g.seg_top + k - band.top] + size_t{g.seg_left - band.left} * bpp;
  const uint32_t mcus = (g.seg_right - g.seg_left + 1) / g.mcu_width;
  return encode_mcu_row(seg_rows, mcus, columns, row_count);
}

// Encodes one MCU row of a segment: columns real pixels from rows[k] on, row_count rows. The
// MCUs go through the kernels a batch at a time.
Status Encoder::encode_mcu_row(const uint8_t* const* rows, uint32_t mcus, int columns,
                               int row_count) {
  const McuConverter& c = converter_;
  // MCUs that lie wholly inside the real columns and rows are converted from the rows straight.
  const uint32_t whole =
      row_count >= c.mcu_height && columns > 0
          ? std::min<uint32_t>(mcus, static_cast<uint32_t>(columns / c.mcu_width))
          : 0;
  const int per_mcu = 64 * mcu_tables_.blocks;
  for (uint32_t m = 0; m < mcus;) {
    const int n = transform_mcus(rows, m, mcus - m, whole, columns, row_count);
    if (reference_) {
      for (int i = 0; i < n; ++i) SQZ_TRY(code_mcu_reference(blocks_ + i * per_mcu));
    } else {
      SQZ_TRY(code_mcus(blocks_, nonzero_, n));
    }
    m += static_cast<uint32_t>(n);
  }
  return st::ok;
}

// Converts, transforms and quantises the MCUs from first on into blocks_: a batch of whole MCUs
// (at most count), or the one edge MCU at first. Returns how many.
int Encoder::transform_mcus(const uint8_t* const* rows, uint32_t first, uint32_t count,
                            uint32_t whole, int columns, int row_count) {
  const McuConverter& c = converter_;
  const size_t x = static_cast<size_t>(first) * c.mcu_width;
  const uint8_t* here[kMaxMcuRows];
  int n = 1;
  if (first < whole) {
    n = static_cast<int>(std::min<uint32_t>({count, whole - first, kBatchMcus}));
    for (int k = 0; k < c.mcu_height; ++k) here[k] = rows[k] + x * c.bytes_per_pixel;
    kernels_.convert(c, here, n, blocks_);
  } else {
    const int cols = columns - static_cast<int>(x);
    for (int k = 0; k < c.mcu_height; ++k)
      here[k] = (k < row_count && cols > 0 && rows[k]) ? rows[k] + x * c.bytes_per_pixel : nullptr;
    const uint8_t* mcu_rows[kMaxMcuRows];
    pad_edge_mcu(c, here, cols, row_count, edge_, mcu_rows);
    kernels_.convert(c, mcu_rows, 1, blocks_);
  }
  kernels_.fdct_quantise(blocks_, n, mcu_tables_, reference_ ? nullptr : nonzero_);
  return n;
}

// Codes n MCUs of quantised blocks and their non-zero masks: as many at a time as surely fit in
// the window (up to the next restart marker), or one through the staging buffer when the window
// is short.
Status Encoder::code_mcus(const int16_t* blocks, const uint64_t* nonzero, int n) {
  const int per_mcu = coding_.blocks;
  const size_t bound = static_cast<size_t>(kBlockMargin) * per_mcu;
  while (n > 0) {
    int k = restart_countdown_ != 0 ? std::min<int>(n, restart_countdown_) : n;
    if (window_.free() < bound + kMcuSlack) SQZ_TRY(window_.request());
    const bool staged = window_.free() < bound + kMcuSlack;
    if (staged)
      k = 1;
    else
      k = std::min<int>(k, static_cast<int>((window_.free() - kMcuSlack) / bound));
    bits_.out = staged ? staging_ : window_.space();
    encode_mcus(bits_, blocks, nonzero, k, coding_, prediction_);
    count_mcus(k);
    SQZ_TRY(end_mcu(staged));
    blocks += 64 * per_mcu * k;
    nonzero += per_mcu * k;
    n -= k;
  }
  return st::ok;
}

// The reference: the blocks of one MCU coded one by one, coefficient by coefficient.
Status Encoder::code_mcu_reference(const int16_t* blocks) {
  bool staged;
  SQZ_TRY(begin_mcu(staged));
  for (int b = 0; b < coding_.blocks; ++b) {
    const int comp = coding_.component[b];
    encode_block(bits_, blocks + 64 * b, prediction_[comp], dc_[comp], ac_[comp]);
  }
  count_mcus(1);
  return end_mcu(staged);
}

// Counts n coded MCUs (at most the restart countdown) and writes the restart marker when one is
// due.
void Encoder::count_mcus(int n) {
  if (restart_countdown_ == 0) return;
  restart_countdown_ = static_cast<uint16_t>(restart_countdown_ - n);
  if (restart_countdown_ != 0) return;
  restart_countdown_ = params_.restart_interval;
  bits_.marker(static_cast<uint8_t>(0xD0 + restart_index_));
  restart_index_ = static_cast<uint8_t>((restart_index_ + 1) % 8);
  reset_predictions();
}

// The bit writer writes into the window when a whole MCU surely fits, else into the staging
// buffer, which is appended afterwards.
Status Encoder::begin_mcu(bool& staged) {
  const size_t need = static_cast<size_t>(kBlockMargin) * kMaxMcuBlocks + kMcuSlack;
  if (window_.free() < need) SQZ_TRY(window_.request());
  staged = window_.free() < need;
  bits_.out = staged ? staging_ : window_.space();
  return st::ok;
}

Status Encoder::end_mcu(bool staged) {
  if (staged) {
    const size_t n = static_cast<size_t>(bits_.out - staging_);
    window_.tile_bytes += n;
    return window_.append(staging_, n);
  }
  window_.commit(static_cast<size_t>(bits_.out - window_.space()));
  return st::ok;
}

Status Encoder::start_tile() {
  if (window_.free() == 0) SQZ_TRY(window_.request());
  bits_ = BitWriter{};
  window_.tile_bytes = 0;
  reset_predictions();
  return st::ok;
}

Status Encoder::flush_bits() {
  bool staged;
  SQZ_TRY(begin_mcu(staged));
  bits_.flush_zero_padded();
  return end_mcu(staged);
}

// After the last segment: the container's trailer, the last bytes, and the empty rectangle.
Status Encoder::finish_image(Rect& band) {
  Status s = st::ok;
  if (params_.container == kContainerJfif)
    s = write_jfif_trailer(window_);
  else if (params_.container == kContainerTiff)
    s = write_tiff_trailer(params_, window_);
  if (s != st::ok) return fail(s);
  if (Status f = window_.flush(); f != st::ok) return fail(f);
  started_ = false;
  band = Rect{1, 0, 0, 0};
  return st::ok;
}

void Encoder::reset_predictions() {
  std::fill(std::begin(prediction_), std::end(prediction_), 0);
}

// The band rectangle wanted next, clipped to the image.
void Encoder::wanted_band(Rect& band) const {
  const Geometry& g = geo_;
  band.left = static_cast<uint16_t>(g.band_left);
  band.top = static_cast<uint16_t>(g.band_top);
  band.right = static_cast<uint16_t>(std::min<uint32_t>(g.band_right, g.width - 1u));
  band.bottom = static_cast<uint16_t>(std::min<uint32_t>(g.band_bottom, g.height - 1u));
}

Status Encoder::fail(Status s) {
  started_ = false;
  return s;
}

// ---- end ----

Status Encoder::abort() {
  if (!started_) return st::not_in_progress;
  started_ = false;
  return st::ok;
}
