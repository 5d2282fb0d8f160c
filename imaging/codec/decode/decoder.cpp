#include "imaging/codec/decode/decoder.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/container/container.h"
#include "imaging/codec/container/jfif_reader.h"
#include "imaging/codec/decode/general_output.h"

namespace {

// Whether the geometry's segment lies in its band.
bool segment_in_band(const Geometry& g) {
  const bool rows_in = g.seg_top >= g.band_top && g.seg_top <= g.band_bottom;
  const bool cols_in = g.seg_left >= g.band_left && g.seg_left <= g.band_right;
  return rows_in && cols_in;
}

}  // namespace

Status Decoder::start(CodecParams& params, const DecodeSource& source, int pixel_bytes,
                      DecodeInfo& info) {
  if (started_) return st::started_twice;
  stop_threads();
  free_tile_arrays(tiles_);
  params_ = params;
  info_ = info;
  components_ = info.components;
  image_done_ = false;
  stop_at_damage_ = info.stop_at_first_damage;
  stopped_at_damage_ = false;
  damage_ = band_damage_ = nullptr;
  scan_ = ScanDecoder{};
  wide_ = false;
  CodecParams& c = params_;
  container_ = container_format(c.container);
  if (container_ && container_->tables_in_stream()) {  // from the stream, into the slots
    for (int k = 0; k < 4; ++k) c.quant_tables[k] = slots_.quant[k];
    c.dc_tables[0] = slots_.dc[0], c.dc_tables[1] = slots_.dc[1];
    c.ac_tables[0] = slots_.ac[0], c.ac_tables[1] = slots_.ac[1];
  }
  if (!source.callback) return st::no_callback;
  input_.reset(source.callback, source.context, source.length);
  SQZ_TRY(read_headers(c));
  if (c.container == kContainerJfif && frame_.extraneous_bytes)
    damage_ = damage_text::extraneous_bytes;
  whole_ = c.container == kContainerJfif && frame_.scan.count > 0 &&
           (frame_.progressive || frame_.scan.count != components_);
  SQZ_TRY(plan_tiles(c));
  SQZ_TRY(plan_layout(c));
  options_ = options_for_picture(requested_, uint64_t{c.width} * c.height, EngineWork::decode);
  SQZ_TRY(build_tables(c));
  choose_output(pixel_bytes);
  if (whole_) {
    reference_ = false;  // the kernels' transform of the fetched blocks, bit for bit the same
    SQZ_TRY(decode_frame());
  } else {
    SQZ_TRY(scan_start());
  }
  SQZ_TRY(start_threads());
  params = c;
  info = info_;
  info.components = components_;
  started_ = true;
  return st::ok;
}

Status Decoder::read_headers(CodecParams& c) {
  if (!container_) return st::bad_file;
  return container_->read_headers(
      input_, c, StreamHeaders{slots_, numbers_, tiles_, info_.top_down, components_, frame_});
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
  if (general_layout(c)) {
    SQZ_TRY(pixel_bits(c.pixel_model, c.component_bits, c.extra_bits, bits));
    SQZ_TRY(setup_general_conversion(c, components_, conv_));
    return plan_bands_for(c, conv_, bits, geo_);
  }
  SQZ_TRY(check_sampling(c.colour_space, c.h_sampling, c.v_sampling, mcu_width, mcu_height));
  SQZ_TRY(pixel_bits(c.pixel_model, c.component_bits, c.extra_bits, bits));
  SQZ_TRY(setup_conversion(c.pixel_model, c.component_bits, c.extra_bits, c.colour_space,
                           c.h_sampling, c.v_sampling, conv_));
  return plan_bands_for(c, conv_, bits, geo_);
}

// Whether a JFIF frame of three components needs the general colour output: red, green and
// blue components, or factors outside the kernels' patterns.
bool Decoder::general_layout(const CodecParams& c) const {
  if (c.container != kContainerJfif || components_ == 1) return false;
  if (components_ == 4) return true;
  if (frame_colour(frame_, components_) == FrameColour::rgb) return true;
  uint16_t w, h;
  Conversion probe;
  return check_sampling(c.colour_space, c.h_sampling, c.v_sampling, w, h) != st::ok ||
         setup_conversion(c.pixel_model, c.component_bits, c.extra_bits, c.colour_space,
                          c.h_sampling, c.v_sampling, probe) != st::ok;
}

// Every component's tables present and valid, at most two distinct Huffman tables of a class;
// then the derived tables.
Status Decoder::build_tables(CodecParams& c) {
  const int n = c.container == kContainerJfif && components_ == 4 ? 4
                : c.colour_space == kColourYCbCr                  ? 3
                                                                  : 1;
  for (int k = 0; k < n; ++k) {
    if (!c.quant_tables[k]) return st::bad_quant_table;
    if (!c.dc_tables[k]) return st::bad_dc_table;
    if (!c.ac_tables[k]) return st::bad_ac_table;
  }
  if (c.container == kContainerJfif) {            // any tables the stream's components name
    SQZ_TRY(check_stream_tables(c, n, !whole_));  // a whole frame's scans check their own
    for (int k = 0; k < n; ++k)
      build_component_tables(c.quant_tables[k], c.dc_tables[k], c.ac_tables[k], comp_[k]);
    plan_wide_dequant(c, n);
    if (components_ > n) components_ = n;
    return st::ok;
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

// The colour variant, the kernels, and the dequantisation table of each block of an MCU.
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
  kernels_ = select_decode_kernels(options_.simd);
  reference_ = kernels_.level == SimdLevel::scalar && options_.threads <= 1;
  mcu_blocks_ = co.variant == OutputVariant::grey ? 1 : co.luma_blocks + 2;
  co.general = false;
  if (general_layout(params_)) {
    set_general_output(params_, components_, frame_colour(frame_, components_), co);
    kernels_.convert = convert_general;
    mcu_blocks_ = 0;
    for (int c = 0; c < components_; ++c) mcu_blocks_ += conv_.blocks[c];
  }
  decoded_blocks_ = 0;
  for (int c = 0; c < components_; ++c)
    for (int i = 0; i < conv_.blocks[c]; ++i, ++decoded_blocks_) {
      block_component_[decoded_blocks_] = static_cast<uint8_t>(c);
      block_tables_[decoded_blocks_] = &comp_[c];
    }
  mcu_tables_.blocks = mcu_blocks_;
  for (int b = 0; b < mcu_blocks_; ++b) {
    const int comp = co.general           ? block_component_[b]
                     : b < co.luma_blocks ? 0
                                          : 1 + (b - co.luma_blocks);
    mcu_tables_.table[b] = &comp_[comp < components_ ? comp : 0].dequant;
    wide_blocks_[b] = &wide_tables_[comp < components_ ? comp : 0];
  }
}

Status Decoder::scan_start() {
  SQZ_TRY(scan_.start(input_));
  if (params_.container == kContainerJfif) scan_.seek_restart_markers(params_.restart_interval);
  if (options_.threads > 1) return st::ok;  // the ring's slots hold zeros of their own
  // Chrominance blocks that a grey source never decodes read as zero.
  if (components_ == 1) std::memset(batch_, 0, sizeof batch_);
  std::memset(coefficients_, 0, sizeof coefficients_);
  return st::ok;
}

// Data without markers (ZUNT) ends with the picture: the rest of its last byte, and a stuffing
// zero, are all that may follow.
void Decoder::check_data_end() {
  constexpr int64_t kTrailingBits = 15;
  if (params_.container == kContainerBare && !damage_met() &&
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

// Converts count transformed MCUs of the batch into the band: rows are the band rows of the
// segment's top row on, row_count of them inside the image, x the first MCU's column in the band
// and x_image in the image. MCUs that lie wholly inside the image go straight into the rows, a
// run at a time; one that reaches past the right or bottom edge goes through the work area, of
// which the visible part is copied; MCUs past the right edge are not shown.
void Decoder::emit_mcus(const int16_t* samples, uint8_t* work, uint8_t* const* rows, int row_count,
                        uint32_t x, int count, uint32_t x_image) {
  const ColourOutput& co = out_;
  const int bpp = co.pixel_bytes;
  const int per_mcu = 64 * mcu_blocks_;
  const uint32_t visible =
      x_image >= geo_.width ? 0u : (geo_.width - x_image + co.mcu_width - 1) / co.mcu_width;
  const int shown = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(count), visible));
  const int whole = row_count == co.mcu_height
                        ? static_cast<int>(std::min<uint32_t>(
                              static_cast<uint32_t>(shown), (geo_.width - x_image) / co.mcu_width))
                        : 0;
  uint8_t* dest[32];
  for (int k = 0; k < row_count; ++k) dest[k] = rows[k] + size_t{x} * bpp;
  if (whole > 0) kernels_.convert(co, samples, whole, dest, whole * co.mcu_width, row_count);
  uint8_t* work_rows[32];
  for (int k = 0; k < co.mcu_height; ++k)
    work_rows[k] = work + static_cast<size_t>(k) * co.mcu_width * bpp;
  for (int m = whole; m < shown; ++m) {
    const uint32_t at = x_image + static_cast<uint32_t>(m) * co.mcu_width;
    const int columns = static_cast<int>(std::min<uint32_t>(co.mcu_width, geo_.width - at));
    kernels_.convert(co, samples + m * per_mcu, 1, work_rows, co.mcu_width, co.mcu_height);
    const size_t offset = size_t{static_cast<uint32_t>(m) * co.mcu_width} * bpp;
    for (int k = 0; k < row_count; ++k)
      std::memcpy(dest[k] + offset, work_rows[k], size_t(columns) * bpp);
  }
}

// Entropy-decodes up to a batch of the segment's MCUs from x on, moving x past them, each
// through decode(its number in the batch) after the restart check; row_ends when a marker met
// without a restart interval ends the MCU row there. Returns how many were decoded.
template <class DecodeMcu>
int Decoder::decode_run(const Geometry& g, uint32_t& x, bool& row_ends, DecodeMcu decode) {
  int n = 0;
  for (; n < kBatchMcus && x <= g.seg_right; ++n, x += g.mcu_width) {
    if (!scan_.restart_check(params_.restart_interval)) {
      scan_.count_mcus((g.seg_right + 1 - x) / g.mcu_width);
      row_ends = true;
      break;
    }
    decode(n);
    scan_.count_mcus(1);
  }
  return n;
}

// The rows of the band that the segment's MCUs reach, inside the image (none below its bottom),
// and the first of them, counted from the band's top.
Decoder::SegmentRows Decoder::segment_rows(const Geometry& g, const Rect& band) {
  SegmentRows r;
  if (g.seg_top < g.height) {
    const uint32_t last = std::min<uint32_t>(g.height - 1u, band.bottom);
    r.count = static_cast<int>(std::min<uint32_t>(g.mcu_height, last - g.seg_top + 1));
    r.first = g.seg_top - band.top;
  }
  return r;
}

// One thread: each batch of MCUs transformed and converted into the band rows at once.
struct Decoder::IntoRows {
  Decoder& d;
  const Geometry& g;
  uint8_t* const* rows;  // the segment's first band row on
  int row_count;
  uint32_t band_left;
  bool begin(uint32_t) { return true; }
  // A whole frame's MCUs come from its coefficients, the others from the entropy decoder.
  void decode(int m, uint32_t x) {
    if (d.whole_)
      d.fetch_mcu(m, x, g.seg_top);
    else
      d.decode_mcu(m);
  }
  void end(int n, uint32_t first, uint32_t, bool) {
    if (n == 0) return;
    d.transform_batch(n);
    if (row_count > 0) d.emit_mcus(d.batch_, d.work_, rows, row_count, first - band_left, n, first);
  }
};

// With threads: each batch of MCUs entropy-decoded into a chunk of the ring, which the pool's
// threads transform and convert; begin fails when the ring is stopped.
struct Decoder::IntoRing {
  Decoder& d;
  const Geometry& g;
  SegmentRows reached;
  uint32_t band_left;
  Chunk* c = nullptr;
  bool begin(uint32_t x) {
    c = d.ring_.begin_put();
    if (!c) return false;
    c->kind = ChunkKind::mcus;
    c->row = reached.first, c->row_count = reached.count, c->x = x, c->band_x = x - band_left;
    return true;
  }
  void decode(int m, uint32_t) { d.decode_mcu_at(c->coefficients + m * 64 * d.mcu_blocks_); }
  void end(int n, uint32_t, uint32_t x, bool row_ends) {
    c->mcus = n;
    const uint32_t shown_end = std::min<uint32_t>(g.seg_right + 1, g.width);
    c->left_as_was = row_ends && x < shown_end ? shown_end - x : 0;
    d.ring_.end_put();
  }
};

// Decodes the MCUs of one segment (a piece of an MCU row), a batch at a time through the entropy
// decoder, each batch handed to `to`: begin(its first column) before it (false: stop, the segment
// is not done), decode(its number in the batch, its column) for each MCU, end(MCUs decoded, first
// column, column after them, whether the MCU row ends there) after it. False when to stopped it.
template <class Handoff>
bool Decoder::decode_segment(const Geometry& g, Handoff&& to) {
  for (uint32_t x = g.seg_left; x <= g.seg_right;) {
    const uint32_t first = x;
    if (!to.begin(first)) return false;
    bool row_ends = false;
    const int n = decode_run(g, x, row_ends, [&](int m) { to.decode(m, x); });
    to.end(n, first, x, row_ends);
    if (row_ends) break;
  }
  check_predictions();
  return true;
}

// Every scan of a whole frame into its coefficients, up to EOI or the end of the data.
Status Decoder::decode_frame() {
  SQZ_TRY(
      frame_coefficients_.start(params_, components_, info_.coefficient_store, input_.length()));
  for (int scans = 1;; ++scans) {
    SQZ_TRY(frame_coefficients_.check_scan(frame_.scan, frame_.progressive));
    SQZ_TRY(frame_coefficients_.decode_scan(input_, frame_.scan, params_, frame_.progressive));
    if (scans == kMaxScans) {
      frame_coefficients_.note_scans_passed_over();
      break;
    }
    bool eoi = false;
    const Status s = parse_next_scan(input_, params_, slots_, numbers_, components_, frame_, eoi);
    if (s == st::input_ended || s == st::short_segment) {  // the picture so far
      // A file reader hides the EOI marker that ends its file: then the stream is complete.
      if (input_.length() < 0 || input_.position() != input_.length() - 2)
        frame_coefficients_.note_data_end();
      break;
    }
    SQZ_TRY(s);
    if (eoi) break;
  }
  if (!damage_) damage_ = frame_coefficients_.damage();
  if (!damage_ && frame_.extraneous_bytes) damage_ = damage_text::extraneous_bytes;
  return st::ok;
}

// MCU n of the batch from the whole frame's coefficients: the MCU at column x of the MCU row at
// row y.
void Decoder::fetch_mcu(int n, uint32_t x, uint32_t y) {
  int16_t* to = coefficients_ + n * 64 * mcu_blocks_;
  const size_t bytes = size_t{64} * static_cast<size_t>(mcu_blocks_) * sizeof(int16_t);
  const int16_t* from = frame_coefficients_.mcu(y / geo_.mcu_height, x / geo_.mcu_width);
  if (from)
    std::memcpy(to, from, bytes);
  else
    damage_ = damage_ ? damage_ : damage_text::data_ends_early;
}

// ZUNT data has no markers to tell its damage (or a writer's other scramble constant) by: DC
// values far outside the range of 8-bit samples do, looked at once a segment.
void Decoder::check_predictions() {
  if (params_.container == kContainerBare) scan_.check_predictions(components_, comp_);
}

// Decodes the blocks of MCU n of the batch: the reference block by block into the batch (each
// block cleared first), else the MCU at once into the coefficient buffer, which holds zeros.
void Decoder::decode_mcu(int n) {
  if (reference_) {
    int16_t* mcu = batch_ + n * 64 * mcu_blocks_;
    for (int b = 0; b < decoded_blocks_; ++b)
      scan_.decode_block(mcu + 64 * b, block_component_[b], comp_[block_component_[b]]);
    return;
  }
  decode_mcu_at(coefficients_ + n * 64 * mcu_blocks_);
}

// Decodes one MCU at once into blocks that hold zeros, with the MCU decoder of the kernels' build.
void Decoder::decode_mcu_at(int16_t* mcu) {
  if (kernels_.bit_manipulation)
    scan_.decode_mcu_bmi(mcu, decoded_blocks_, block_component_, block_tables_);
  else
    scan_.decode_mcu(mcu, decoded_blocks_, block_component_, block_tables_);
}

// The batch's n MCUs through the inverse transform with dequantisation into samples; the
// coefficient buffer is cleared again after them.
void Decoder::transform_batch(int n) {
  if (reference_) {
    dequantise_transform(batch_, batch_, n);
    return;
  }
  dequantise_transform(coefficients_, batch_, n);
  clear_blocks(coefficients_, n);
}

// The kernels' dequantisation and transform, or for quantisers above 255 the wide dequantisation
// and then the kernels' transform.
void Decoder::dequantise_transform(const int16_t* coefficients, int16_t* samples, int mcus) const {
  if (!wide_) {
    kernels_.dequantise_transform_natural(coefficients, samples, mcus, mcu_tables_);
    return;
  }
  dequantise_wide(coefficients, samples, mcus * mcu_blocks_, wide_blocks_, mcu_blocks_);
  kernels_.transform(samples, mcus * mcu_blocks_);
}

// Whether a JFIF frame's components use a table of quantisers above 255, and their wide tables.
void Decoder::plan_wide_dequant(const CodecParams& c, int n) {
  wide_ = false;
  for (int k = 0; k < n; ++k)
    for (int t = 0; t < 4; ++t)
      if (c.quant_tables[k] == slots_.quant[t]) {
        wide_ |= slots_.wide[t];
        build_wide_dequant(slots_.wide_quant[t], wide_tables_[k]);
      }
}

// Clears the blocks of mcus MCUs of coefficients in one pass, so that they hold zeros again:
// that costs less than finding the few positions the entropy decoder wrote in a sparse block.
void Decoder::clear_blocks(int16_t* coefficients, int mcus) const {
  std::memset(coefficients, 0, static_cast<size_t>(mcus) * mcu_blocks_ * 64 * sizeof(int16_t));
}

Status Decoder::next_band(uint8_t* const* rows, Rect& band,
                          const std::function<void()>& while_converting,
                          const uint8_t* const* previous) {
  if (!started_) return st::not_started;
  Geometry& g = geo_;
  if (image_done_) {
    band = Rect{1, 0, 0, 0};
    started_ = false;
    return st::ok;
  }
  band = band_rect(g);
  if (pool_) return next_band_threaded(rows, band, while_converting, previous);
  Status failure = st::ok;
  const BandEnd end = walk_band(g, stop_at_damage_, failure, [&] {
    const SegmentRows reached = segment_rows(g, band);
    return decode_segment(g, IntoRows{*this, g, rows + reached.first, reached.count, band.left});
  });
  switch (end) {
    case BandEnd::damage_stop:
      return stop_first_band();
    case BandEnd::image_done:
      image_done_ = true;
      if (stop_at_damage_ && damage_met()) return stop_first_band();
      break;
    case BandEnd::failed:
      started_ = false;
      return failure;
    case BandEnd::band_done:
    case BandEnd::stopped:
      break;
  }
  stop_at_damage_ = false;
  return st::ok;
}

// The band walk both ways of decoding share: segment() decodes the segment the geometry is at
// (on this thread into band rows, or ahead into the ring's chunks, false when the ring was
// stopped), then the walk moves on to the next segment, tile or band. With stop_at_damage the
// first segment that meets damage ends the walk; a tile that cannot be reached fails it.
template <class DecodeSegment>
Decoder::BandEnd Decoder::walk_band(Geometry& g, bool stop_at_damage, Status& failure,
                                    DecodeSegment segment) {
  while (segment_in_band(g)) {
    if (!segment()) return BandEnd::stopped;
    if (stop_at_damage && damage_met()) return BandEnd::damage_stop;
    const SegmentStep next = advance_segment(g);
    if (next == SegmentStep::same_tile) continue;
    if (next == SegmentStep::image_done) {
      check_data_end();
      return BandEnd::image_done;
    }
    if (failure = next_tile(); failure != st::ok) return BandEnd::failed;
  }
  advance_band(g);
  return BandEnd::band_done;
}

// The first band met damage with stop_at_first_damage: the decoder goes idle.
Status Decoder::stop_first_band() {
  started_ = false;
  stopped_at_damage_ = true;
  return st::failed;
}

// ---- threads ----

// The pool, a set of buffers per thread and the ring, and the entropy decoder set off ahead on a
// thread of its own with a copy of the band walk.
Status Decoder::start_threads() {
  if (options_.threads <= 1 || whole_) {
    pool_.reset();
    buffers_.clear();
    return st::ok;
  }
  SQZ_TRY(ring_.allocate(kRingChunks, mcu_blocks_, kBatchMcus));
  // Threads past the consumers would only be woken for nothing at every band.
  const int pool_threads = std::clamp(options_.threads - 1, 1, kConsumers);
  if (!pool_ || pool_->size() != pool_threads)
    pool_ = std::make_unique<platform::WorkerPool>(pool_threads);
  buffers_.resize(static_cast<size_t>(pool_->size()));
  for (auto& b : buffers_)
    if (!b) b = std::make_unique<WorkerBuffers>();
  try {
    ahead_ = std::thread([this, g = geo_, stop = stop_at_damage_] { decode_ahead(g, stop); });
  } catch (const std::system_error&) {
    return st::no_memory;
  }
  return st::ok;
}

void Decoder::stop_threads() {
  if (!ahead_.joinable()) return;
  ring_.stop();
  ahead_.join();
}

// The entropy decoder's thread: the band walk of next_band, every MCU decoded into the ring's
// chunks, each band closed by a record; a tile that cannot be reached ends it with a failure.
// With stop_at_damage, the first segment of the first band that meets damage ends it with the
// record that says so.
void Decoder::decode_ahead(Geometry g, bool stop_at_damage) {
  for (;;) {
    const Rect band = band_rect(g);
    Status failure = st::ok;
    const auto segment = [&] {
      return decode_segment(g, IntoRing{*this, g, segment_rows(g, band), band.left});
    };
    switch (walk_band(g, stop_at_damage, failure, segment)) {
      case BandEnd::stopped:
        return;
      case BandEnd::damage_stop:
        post_record(ChunkKind::damage_stop);
        return;
      case BandEnd::image_done:
        post_record(stop_at_damage && damage_met() ? ChunkKind::damage_stop : ChunkKind::band_end,
                    true);
        return;
      case BandEnd::failed:
        post_record(ChunkKind::failure, false, failure);
        return;
      case BandEnd::band_done:
        break;
    }
    stop_at_damage = false;
    if (!post_record(ChunkKind::band_end)) return;
  }
}

// The record after a band's chunks; false when the ring is stopped.
bool Decoder::post_record(ChunkKind kind, bool last, Status status) {
  Chunk* c = ring_.begin_put();
  if (!c) return false;
  c->kind = kind;
  c->last_band = last;
  c->status = status;
  c->damage = damage_met();
  ring_.end_put();
  return true;
}

// The band's chunks, as the entropy decoder delivers them, transformed and converted by the
// pool's threads; then the band walk moves on as the entropy decoder's did.
Status Decoder::next_band_threaded(uint8_t* const* rows, Rect& band,
                                   const std::function<void()>& while_converting,
                                   const uint8_t* const* previous) {
  static_cast<void>(band);  // set by next_band
  pool_->run(
      pool_->size(),
      [&](int, int worker) {
        uint64_t number;
        while (Chunk* c = ring_.take(number)) {
          convert_chunk(*c, rows, previous, worker);
          ring_.release(number);
        }
      },
      while_converting);
  const Chunk end = ring_.end_of_band();
  band_damage_ = end.damage;
  if (end.kind == ChunkKind::damage_stop) return stop_first_band();
  if (end.kind == ChunkKind::failure) {
    started_ = false;
    return end.status;
  }
  if (end.last_band) {
    image_done_ = true;
    return st::ok;
  }
  Geometry& g = geo_;
  while (segment_in_band(g)) advance_segment(g);  // the tiles' input is the entropy decoder's
  advance_band(g);
  return st::ok;
}

// One chunk: the inverse transform into the thread's samples, its coefficients cleared for the
// ring, and the colour output into the band rows; the columns of a row passed over after it get
// the previous rows' pixels when the band rows are not those.
void Decoder::convert_chunk(const Chunk& c, uint8_t* const* rows, const uint8_t* const* previous,
                            int worker) {
  if (c.left_as_was != 0 && previous && previous != rows) {
    const size_t bpp = static_cast<size_t>(out_.pixel_bytes);
    const size_t at = (c.band_x + size_t{static_cast<uint32_t>(c.mcus)} * out_.mcu_width) * bpp;
    for (int k = 0; k < c.row_count; ++k)
      std::memcpy(rows[c.row + k] + at, previous[c.row + k] + at, c.left_as_was * bpp);
  }
  if (c.mcus == 0) return;
  WorkerBuffers& b = *buffers_[worker];
  dequantise_transform(c.coefficients, b.samples, c.mcus);
  clear_blocks(c.coefficients, c.mcus);
  if (c.row_count > 0)
    emit_mcus(b.samples, b.work, rows + c.row, c.row_count, c.band_x, c.mcus, c.x);
}

void Decoder::finish() {
  stop_threads();
  frame_coefficients_.release();
  free_tile_arrays(tiles_);
  for (ComponentTables& k : comp_) k.dc_lookup.clear(), k.ac_lookup.clear();
  started_ = false;
}

Status Decoder::abandon() {
  stop_threads();
  if (!started_) return st::not_in_progress;
  started_ = false;
  return st::ok;
}

Decoder::~Decoder() {
  stop_threads();
}
