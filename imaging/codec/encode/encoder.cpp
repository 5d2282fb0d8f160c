#include "imaging/codec/encode/encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/container/container.h"
#include "imaging/codec/encode/encode_kernels.h"

// ---- start ----

Status Encoder::check_bands(CodecParams& params) {
  Encoder e(EngineOptions{});
  e.params_ = params;
  SQZ_TRY(e.describe_pixels());
  return plan_bands_for(params, e.conv_, e.bits_per_pixel_, e.geo_);
}

Status Encoder::start(CodecParams& params) {
  if (started_) return st::started_twice;
  free_tile_arrays(tiles_);
  params_ = params;
  if (!params_.write) return st::no_callback;
  SQZ_TRY(describe_pixels());
  options_ =
      options_for_picture(requested_, uint64_t{params_.width} * params_.height, EngineWork::encode);
  SQZ_TRY(plan_bands_for(params_, conv_, bits_per_pixel_, geo_));
  widen_bands();
  SQZ_TRY(prepare_tables());
  choose_converter();
  prepare_threads();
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

// With threads a band of full rows is planned on twice the budget, so that the threads get more
// of a band to share out each time they meet. Only then: a plan that fails, or whose bands are
// narrower than the image (which the driver refuses), stays as one thread has it.
void Encoder::widen_bands() {
  if (options_.threads <= 1 || params_.band_width < params_.width) return;
  CodecParams wider = params_;
  const uint32_t budget = params_.memory_budget;
  wider.memory_budget = budget > UINT32_MAX / 2 ? UINT32_MAX : 2 * budget;
  Geometry g;
  if (plan_bands_for(wider, conv_, bits_per_pixel_, g) != st::ok || wider.band_width < wider.width)
    return;
  geo_ = g;
  params_.band_width = wider.band_width;
  params_.band_height = wider.band_height;
}

// The MCU size, the bits per pixel and the pixel layout and sampling pattern of the block.
Status Encoder::describe_pixels() {
  const CodecParams& p = params_;
  uint16_t mcu_w, mcu_h;
  SQZ_TRY(check_sampling(p.colour_space, p.h_sampling, p.v_sampling, mcu_w, mcu_h));
  SQZ_TRY(pixel_bits(p.pixel_model, p.component_bits, p.extra_bits, bits_per_pixel_));
  SQZ_TRY(setup_conversion(p.pixel_model, p.component_bits, p.extra_bits, p.colour_space,
                           p.h_sampling, p.v_sampling, conv_));
  components_ = p.colour_space == kColourYCbCr ? 3 : 1;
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
  McuConverter& mc = transform_.converter;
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
  transform_.kernels = select_encode_kernels(options_.simd);
  reference_ = transform_.kernels.level == SimdLevel::scalar && options_.threads <= 1;
  McuQuantTables& t = transform_.tables;
  t.blocks = coding_.blocks = mc.luma_blocks + mc.chroma_blocks;
  for (int b = 0; b < t.blocks; ++b) {
    const int comp = b < mc.luma_blocks ? 0 : 1 + (b - mc.luma_blocks);
    t.table[b] = &quant_[comp];
    coding_.component[b] = static_cast<uint8_t>(comp);
    coding_.dc[b] = &dc_packed_[comp];
    coding_.ac[b] = &ac_packed_[comp];
  }
}

// The threads of the options, a batch for each and the stripes; none for one thread.
void Encoder::prepare_threads() {
  carry_ = StripeSetup{};
  carry_.transform = &transform_;
  carry_.coding = &coding_;
  carry_.restart_interval = params_.restart_interval;
  carry_.countdown = restart_countdown_;
  set_ = 0;
  held_ = false;
  if (options_.threads <= 1) {
    pool_.reset();
    batches_.clear();
    for (StripeSet& set : sets_) set.stripes.clear();
    return;
  }
  if (!pool_ || pool_->size() != options_.threads)
    pool_ = std::make_unique<platform::WorkerPool>(options_.threads);
  batches_.resize(static_cast<size_t>(pool_->size()));
  for (auto& batch : batches_)
    if (!batch) batch = std::make_unique<McuBatch>();
  for (StripeSet& set : sets_) {
    set.stripes.resize(batches_.size() * kStripesPerThread);
    for (auto& stripe : set.stripes)
      if (!stripe) stripe = std::make_unique<Stripe>();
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
  container_ = container_format(params_.container);
  if (!container_) return st::bad_file;
  return container_->write_headers(params_, components_, window_);
}

// ---- bands ----

Status Encoder::feed_band(const uint8_t* const* rows, Rect& band, const SideWork* side) {
  if (!started_) return st::not_started;
  bool finished = false;
  const Status s =
      pool_ ? feed_striped(rows, band, finished, side) : feed_serial(rows, band, finished);
  if (s != st::ok) return fail(s);
  if (finished) return st::ok;
  advance_band(geo_);
  band = band_rect(geo_);
  return st::ok;
}

// Whether the current segment lies in the band.
bool Encoder::segment_in_band(const Rect& band) const {
  const Geometry& g = geo_;
  const uint32_t W = g.width, H = g.height;
  const bool rows_in = g.seg_top >= band.top && (g.seg_top <= band.bottom || band.bottom == H - 1);
  const bool cols_in = g.seg_left >= band.left && (g.seg_left <= band.right || band.right == W - 1);
  return rows_in && cols_in;
}

// The rows of the current segment (one MCU row of a tile, or part of one) in the band's rows,
// and how much of it is real image.
SegmentRows Encoder::segment_rows(const uint8_t* const* rows, const Rect& band) const {
  const Geometry& g = geo_;
  const int bpp = conv_.bytes_per_pixel;
  const uint32_t W = g.width, H = g.height;
  const uint32_t tile_left = g.seg_left / g.padded_tile_width * g.padded_tile_width;
  const uint32_t real_right = std::min<uint32_t>(W, tile_left + g.tile_width);
  SegmentRows seg;
  seg.columns = static_cast<int>(std::min<uint32_t>(real_right, g.seg_right + 1)) -
                static_cast<int>(g.seg_left);
  const uint32_t last_row = std::min<uint32_t>(H - 1, band.bottom);
  seg.row_count =
      g.seg_top > last_row
          ? 0
          : static_cast<int>(std::min<uint32_t>(g.mcu_height, last_row - g.seg_top + 1));
  for (int k = 0; k < seg.row_count; ++k)
    seg.rows[k] = rows[g.seg_top + k - band.top] + size_t{g.seg_left - band.left} * bpp;
  seg.mcus = (g.seg_right - g.seg_left + 1) / g.mcu_width;
  return seg;
}

// One thread: segment after segment coded into the window.
Status Encoder::feed_serial(const uint8_t* const* rows, Rect& band, bool& finished) {
  while (segment_in_band(band)) {
    SQZ_TRY(encode_segment(segment_rows(rows, band)));
    const SegmentStep next = advance_segment(geo_);
    if (next != SegmentStep::same_tile) SQZ_TRY(end_tile(next, band, finished));
    if (finished) return st::ok;
  }
  return st::ok;
}

// Several threads: the band's MCUs are split into stripes that the pool codes side by side,
// while this thread splices the band before in order; this band is held for the next call, or
// spliced now when it ends the picture.
Status Encoder::feed_striped(const uint8_t* const* rows, Rect& band, bool& finished,
                             const SideWork* side) {
  const uint32_t total = collect_segments(rows, band);
  const int side_parts = side ? side->parts(band_after_segments()) : 0;
  Status spliced = st::ok;
  std::function<void()> first;
  if (held_) first = [&] { spliced = splice_held(); };
  SQZ_TRY(code_stripes(total, side, side_parts, first));
  held_ = false;
  SQZ_TRY(spliced);
  const StripeSet& set = sets_[set_];
  if (set.count == 0) return st::ok;
  if (set.segments.back().next != SegmentStep::image_done) {
    held_ = true;
    set_ ^= 1;
    return st::ok;
  }
  return splice_set(set, band, finished);
}

Status Encoder::splice_set(const StripeSet& set, Rect& band, bool& finished) {
  for (int i = 0; i < set.count && !finished; ++i)
    SQZ_TRY(splice(*set.stripes[i], set.segments, band, finished));
  return st::ok;
}

// The held band: it does not end the picture, so the band and the end are not the caller's.
Status Encoder::splice_held() {
  Rect band{};
  bool finished = false;
  return splice_set(sets_[set_ ^ 1], band, finished);
}

// The segments that lie in the band, with the geometry moved past them; returns their MCU count.
uint32_t Encoder::collect_segments(const uint8_t* const* rows, const Rect& band) {
  std::vector<BandSegment>& segments = sets_[set_].segments;
  segments.clear();
  uint32_t total = 0;
  while (segment_in_band(band)) {
    BandSegment seg;
    seg.rows = segment_rows(rows, band);
    seg.first = total;
    total += seg.rows.mcus;
    seg.next = advance_segment(geo_);
    segments.push_back(seg);
    if (seg.next == SegmentStep::image_done) break;
  }
  return total;
}

// The band that feed_band will name once the geometry has moved past the band's segments: none
// when the last of them ends the image.
Rect Encoder::band_after_segments() const {
  Rect next{1, 0, 0, 0};
  const std::vector<BandSegment>& segments = sets_[set_].segments;
  if (!segments.empty() && segments.back().next == SegmentStep::image_done) return next;
  Geometry g = geo_;
  advance_band(g);
  next = band_rect(g);
  return next;
}

// Codes the band's total MCUs in stripes of the current set on the pool, after the side work's
// parts (and with first run on this thread before it takes parts), then works out the restart
// state and the predictions that the next band starts with.
Status Encoder::code_stripes(uint32_t total, const SideWork* side, int side_parts,
                             const std::function<void()>& first) {
  const StripeSetup setup = carry_;
  StripeSet& set = sets_[set_];
  const std::vector<BandSegment>& segments = set.segments;
  const int count = static_cast<int>(std::min<uint64_t>(total, set.stripes.size()));
  set.count = count;
  Status results[kMaxEngineThreads * kStripesPerThread];
  pool_->run(
      side_parts + count,
      [&](int part, int worker) {
        if (part < side_parts) return side->run(part);
        const int i = part - side_parts;
        const uint32_t begin = static_cast<uint32_t>(uint64_t{total} * i / count);
        const uint32_t end = static_cast<uint32_t>(uint64_t{total} * (i + 1) / count);
        results[i] = set.stripes[i]->code(setup, segments, begin, end, *batches_[worker]);
      },
      first);
  if (count == 0) return st::ok;
  for (int i = 0; i < count; ++i) SQZ_TRY(results[i]);
  carry_.countdown = setup.countdown_at(total);
  carry_.restart_index =
      static_cast<uint8_t>((setup.restart_index + setup.markers_before(total)) % 8);
  predictions_before(setup, segments, total, batch_, carry_.predictions);
  return st::ok;
}

// Encodes one segment: its MCUs through the kernels a batch at a time, then the coder.
Status Encoder::encode_segment(const SegmentRows& segment) {
  const int per_mcu = 64 * coding_.blocks;
  for (uint32_t m = 0; m < segment.mcus;) {
    const int n = batch_.transform(transform_, segment, m, segment.mcus - m, !reference_);
    if (reference_) {
      for (int i = 0; i < n; ++i) SQZ_TRY(code_mcu_reference(batch_.blocks() + i * per_mcu));
    } else {
      SQZ_TRY(code_mcus(batch_.blocks(), batch_.nonzero(), n));
    }
    m += static_cast<uint32_t>(n);
  }
  return st::ok;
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
    if (transform_.kernels.bit_manipulation)
      encode_mcus_bmi(bits_, blocks, nonzero, k, coding_, prediction_);
    else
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

// A stripe's pieces in order: their bits stuffed into the window, each followed by its restart
// marker or the end of its tile.
Status Encoder::splice(const Stripe& stripe, const std::vector<BandSegment>& segments, Rect& band,
                       bool& finished) {
  for (const StripePiece& piece : stripe.pieces()) {
    SQZ_TRY(append_stripe_bits(stripe.data() + piece.offset, piece.bits));
    if (piece.end == PieceEnd::marker) {
      SQZ_TRY(write_marker(piece.marker));
    } else if (piece.end == PieceEnd::tile_end) {
      SQZ_TRY(end_tile(segments[piece.segment].next, band, finished));
      if (finished) return st::ok;
    }
  }
  return st::ok;
}

// Unstuffed bits of a stripe into the window, a few kilobytes at a time (through the staging
// buffer when the window is short).
Status Encoder::append_stripe_bits(const uint8_t* bytes, uint64_t bits) {
  while (bits > 0) {
    const size_t want = std::min<uint64_t>((bits + 7) / 8, kSpliceBytes);
    if (window_.free() < 2 * want + kMcuSlack) SQZ_TRY(window_.request());
    const bool staged = window_.free() < 2 * want + kMcuSlack;
    const size_t room = staged ? sizeof staging_ : window_.free();
    const size_t n = std::min(want, (room - kMcuSlack) / 2);
    const uint64_t chunk = std::min<uint64_t>(bits, uint64_t{n} * 8);
    bits_.out = staged ? staging_ : window_.space();
    append_bits(bits_, bytes, chunk);
    SQZ_TRY(end_mcu(staged));
    bytes += chunk / 8;
    bits -= chunk;
  }
  return st::ok;
}

Status Encoder::write_marker(uint8_t code) {
  bool staged;
  SQZ_TRY(begin_mcu(staged));
  bits_.marker(code);
  return end_mcu(staged);
}

// After the last segment of a tile: the coded data ends, the tile's byte count is kept, and the
// next tile starts, or the image ends.
Status Encoder::end_tile(SegmentStep next, Rect& band, bool& finished) {
  SQZ_TRY(flush_bits());
  tiles_.byte_counts[tile_] = static_cast<uint32_t>(window_.tile_bytes);
  if (next == SegmentStep::image_done) {
    finished = true;
    return finish_image(band);
  }
  ++tile_;
  if (tile_ >= tiles_.offsets.size()) return st::bad_file;
  tiles_.offsets[tile_] = static_cast<uint32_t>(window_.position());
  return start_tile();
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
  if (Status s = container_->write_trailer(params_, window_); s != st::ok) return fail(s);
  if (Status f = window_.flush(); f != st::ok) return fail(f);
  started_ = false;
  band = Rect{1, 0, 0, 0};
  return st::ok;
}

void Encoder::reset_predictions() {
  std::fill(std::begin(prediction_), std::end(prediction_), 0);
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
