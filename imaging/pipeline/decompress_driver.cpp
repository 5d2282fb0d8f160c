#include "imaging/pipeline/decompress_driver.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "imaging/base/allocate.h"
#include "imaging/codec/common/band_memory.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/container/container.h"
#include "imaging/codec/decode/decoder.h"
#include "imaging/codec/decode/input_source.h"
#include "imaging/codec/decode/scramble_key.h"
#include "imaging/formats/record_sinks.h"
#include "imaging/formats/tga.h"
#include "imaging/pipeline/coefficient_record.h"
#include "imaging/pipeline/half_height_sink.h"
#include "imaging/platform/file.h"
#include "imaging/platform/target_file.h"

namespace {

// The memory probe: from 511 KB down while above 20,480 bytes; 16 KB stay for everything else.
constexpr uint32_t kProbeStart = 511 * 1024, kProbeLowest = 20481, kProbeReserve = 16384;
constexpr uint32_t kInputLimit = 0xFFE0;  // the largest input buffer

int16_t container_of(FileKind kind) {
  switch (kind) {
    case FileKind::zunt:
      return kContainerBare;
    case FileKind::jfif:
      return kContainerJfif;
    default:
      return kContainerTiff;
  }
}

// Where the rows go.
enum class Route { tga_stream, record_indices, record_codes, stream_writer };

// One call of decompress_file: its files, buffers, decoder and sinks.
class DecompressionRun {
 public:
  DecompressionRun(const DecodeSettings& settings, DecodeResults& results, ImageRecord& record,
                   MemoryServices& services, RowSink* stream_sink)
      : settings_(settings),
        results_(results),
        record_(record),
        services_(services),
        stream_sink_(stream_sink),
        coefficients_(services),
        decoder_(settings.engine.value_or(engine_options_from_environment())) {}

  Status run(const std::string& source, const std::string& target);

 private:
  bool streams_24_bits() const;
  Status probe_memory();
  Status open_files(const std::string& source, const std::string& target);
  Status allocate_input();
  Status decode();
  Status start_decoder(bool stop_at_damage);
  void settle_palette();
  PictureFacts picture_facts() const;
  Route route() const;
  Status make_sink(RowSink*& sink);
  int other_scramble_key() const;
  Status first_band(Rect& band);
  Status band_loop(RowSink& sink, Rect band);
  Status piece_loop(RowSink& sink, Rect band);

  const DecodeSettings& settings_;
  DecodeResults& results_;
  ImageRecord& record_;
  MemoryServices& services_;
  RowSink* stream_sink_;

  uint32_t budget_ = 0;
  platform::File source_;                   // opened here when the caller's is not open already
  platform::File* source_file_ = &source_;  // the one read
  platform::TargetFile target_;             // the TGA stream's, until its sink takes it
  FileReader reader_;
  CodecParams params_;
  CodecParams container_params_;  // as the container reader left them, for a second start
  ZuntTables zunt_tables_;
  ContainerFacts facts_;
  int components_ = 3;
  uint32_t output_height_ = 0;
  CoefficientRecord coefficients_;  // a whole JFIF frame's, in the store (outlives the decoder)
  Decoder decoder_;
  BandRows bands_;
  BandRows spare_;  // with threads: the rows the next band is converted into while one is written
  // A band could not be written after the decoder had gone on: the damage as it stood before.
  std::optional<const char*> damage_at_failure_;
  std::optional<TgaStreamSink> tga_sink_;
  std::optional<RecordColourCodeSink> code_sink_;
  std::optional<RecordIndexSink> index_sink_;
  std::optional<HalfHeightSink> half_height_;
};

// 24-bit BMP and TIFF targets go to the streaming writer, which creates its file itself.
bool DecompressionRun::streams_24_bits() const {
  return settings_.store_in_record && settings_.true_colour_writer;
}

Status DecompressionRun::probe_memory() {
  budget_ = probe_free_memory(kProbeStart, kProbeLowest, kProbeReserve);
  return budget_ == 0 ? st::no_memory : st::ok;
}

// The source, and the TGA stream's target under a scratch name. The writers of the other routes
// make theirs when they write; for the image record's routes the target is only tried here, so
// that one that cannot be made fails the call before anything is decoded, as it always did.
Status DecompressionRun::open_files(const std::string& source, const std::string& target) {
  if (settings_.source_file) {
    source_file_ = settings_.source_file;
    if (!source_file_->is_open() || source_file_->seek(0) != 0) return st::source_open_failed;
  } else {
    source_ = platform::File::open_read(source);
    if (!source_.is_open()) return st::source_open_failed;
  }
  if (streams_24_bits()) return st::ok;
  if (settings_.store_in_record)
    return platform::TargetFile::can_create(target) ? st::ok : st::target_create_failed;
  target_ = platform::TargetFile::create(target);
  return target_.is_open() ? st::ok : st::target_create_failed;
}

// The input buffer takes a quarter of the budget, 65,504 bytes at most; the bands the rest.
Status DecompressionRun::allocate_input() {
  reader_.buffer_size = std::min(budget_ / 4, kInputLimit);
  reader_.buffer = try_make_unique<uint8_t[]>(reader_.buffer_size);
  if (!reader_.buffer) return st::no_memory;
  params_.memory_budget = budget_ - reader_.buffer_size;
  return st::ok;
}

// With stop_at_damage, the first band ends at the first damage it meets (first_band).
Status DecompressionRun::start_decoder(bool stop_at_damage) {
  const int bytes = pixel_bytes(settings_.pixels);
  if (bytes < 1 || bytes > 4) return st::bad_file;
  set_pixel_layout(params_, bytes);
  DecodeInfo info;
  info.components = facts_.components;
  info.stop_at_first_damage = stop_at_damage;
  info.coefficient_store = coefficients_.store();
  SQZ_TRY(decoder_.start(params_, file_source(reader_), bytes, info));
  if (settings_.container == FileKind::jtif) facts_.top_down = info.top_down;
  results_.top_down = facts_.top_down;
  components_ = info.components;
  return st::ok;
}

// A grey picture gets the grey ramp as its palette; TIFF and BMP targets of more than 8 bits take
// the pixels, whatever palette the file carries.
void DecompressionRun::settle_palette() {
  if (components_ == 1) {
    for (int i = 0; i < 256; ++i)
      facts_.palette[3 * i] = facts_.palette[3 * i + 1] = facts_.palette[3 * i + 2] =
          static_cast<uint8_t>(i);
    facts_.has_palette = true;
  }
  if (settings_.true_colour_writer) facts_.has_palette = false;
  results_.palette_in_use = facts_.has_palette;
}

PictureFacts DecompressionRun::picture_facts() const {
  PictureFacts f;
  f.width = params_.width;
  f.height = output_height_;
  f.pixel_bytes = pixel_bytes(settings_.pixels);
  f.grey = components_ == 1;
  f.top_down = facts_.top_down;
  f.palette = facts_.has_palette ? facts_.palette : nullptr;
  f.x_origin = facts_.x_origin;
  f.y_origin = facts_.y_origin;
  f.descriptor = facts_.descriptor;
  return f;
}

Route DecompressionRun::route() const {
  if (!settings_.store_in_record) return Route::tga_stream;
  if (facts_.has_palette) return Route::record_indices;
  return streams_24_bits() ? Route::stream_writer : Route::record_codes;
}

// The sink of the route, behind the half-height doubling when the file codes every other row.
Status DecompressionRun::make_sink(RowSink*& sink) {
  switch (route()) {
    case Route::tga_stream:
      sink = &tga_sink_.emplace(std::move(target_));
      break;
    case Route::record_indices:
      sink = &index_sink_.emplace(record_, services_, settings_.damage);
      break;
    case Route::record_codes:
      sink = &code_sink_.emplace(record_, services_, settings_.damage);
      break;
    case Route::stream_writer:
      if (!stream_sink_) return st::no_callback;
      sink = stream_sink_;
      break;
  }
  if (facts_.half_height) sink = &half_height_.emplace(*sink);
  return st::ok;
}

// The constant other than ours under which the file's first bytes decode cleanly, or -1.
int DecompressionRun::other_scramble_key() const {
  std::vector<uint8_t> stored;
  bool whole = false;
  if (!read_stream_start(reader_, stored, whole)) return -1;
  return find_scramble_key(stored.data(), stored.size(), whole,
                           zunt_coding(container_params_, zunt_tables_, facts_),
                           reader_.scramble_key);
}

// ZUNT data that does not decode cleanly under our scramble constant may be another writer's: its
// first band stops at the first damage it meets (decode starts the decoder so), and the decoder
// starts again with the constant under which the data decodes cleanly, or with ours when there is
// none, to decode the damaged file as it stands. The decoder is finished (its entropy thread
// ended) before the search reads the file. Data of our own constant decodes once, and nothing
// more is read.
Status DecompressionRun::first_band(Rect& band) {
  const Status status = decoder_.next_band(bands_.rows(), band);
  if (!decoder_.stopped_at_damage()) return status;
  // Idle since it stopped: the abandon's not_in_progress says nothing new.
  static_cast<void>(decoder_.abandon());
  decoder_.finish();
  const int key = other_scramble_key();
  if (reader_.file->seek(reader_.stream_start) != reader_.stream_start) return st::short_read;
  if (key >= 0) reader_.scramble_key = static_cast<uint8_t>(key);
  reader_.first_read_done = false;
  params_ = container_params_;
  SQZ_TRY(start_decoder(false));
  return decoder_.next_band(bands_.rows(), band);
}

// The band's rows to the sink, a block of contiguous rows at once.
Status write_band(RowSink& sink, const BandRows& rows, const Rect& band) {
  const uint32_t n = band.bottom - band.top + 1u;
  for (uint32_t k = 0; k < n;) {
    const uint32_t run = rows.contiguous_from(k, n);
    SQZ_TRY(sink.write_rows(rows.row(k), run));
    k += run;
  }
  return st::ok;
}

// Hands each band to the sink and decodes the next, until the decoder reports an empty band.
// With threads the band is written while the next is converted into the other rows; a band that
// cannot be written ends the loop with the damage as it stood before the next band.
Status DecompressionRun::band_loop(RowSink& sink, Rect band) {
  const size_t row = size_t{params_.width} * pixel_bytes(settings_.pixels);
  const bool behind = decoder_.threaded() &&
                      spare_.allocate(params_.band_height, row, params_.memory_budget) == st::ok;
  while (band.right >= band.left) {
    if (!behind) {
      SQZ_TRY(write_band(sink, bands_, band));
      SQZ_TRY(decoder_.next_band(bands_.rows(), band));
      continue;
    }
    const Rect written = band;
    const char* damage_before = decoder_.damage();
    Status write = st::ok;
    bool wrote = false;
    const Status next = decoder_.next_band(
        spare_.rows(), band,
        [&] {
          write = write_band(sink, bands_, written);
          wrote = true;
        },
        bands_.rows());
    if (!wrote) write = write_band(sink, bands_, written);
    if (write != st::ok) {
      damage_at_failure_ = damage_before;
      return write;
    }
    SQZ_TRY(next);
    std::swap(bands_, spare_);
  }
  return sink.finish();
}

// Bands narrower than the image (which is one tile across) come from left to right, a row of
// them at a time: each is decoded into the whole rows from its left edge on, and the rows go to
// the sink when the last band of their row is in.
Status DecompressionRun::piece_loop(RowSink& sink, Rect band) {
  const size_t bytes = static_cast<size_t>(pixel_bytes(settings_.pixels));
  std::vector<uint8_t*> at(params_.band_height);
  while (band.right >= band.left) {
    uint32_t next_left = band.right + 1u;
    if (next_left >= params_.width) {
      SQZ_TRY(write_band(sink, bands_, band));
      next_left = 0;
    }
    for (uint32_t k = 0; k < at.size(); ++k) at[k] = bands_.row(k) + next_left * bytes;
    SQZ_TRY(decoder_.next_band(at.data(), band));
    if (band.right >= band.left && band.left != next_left) return st::failed;  // never so
  }
  return sink.finish();
}

// From the decoder's start to the last row.
Status DecompressionRun::decode() {
  SQZ_TRY(start_decoder(settings_.container == FileKind::zunt));
  const size_t row = size_t{params_.width} * pixel_bytes(settings_.pixels);
  SQZ_TRY(bands_.allocate(params_.band_height, row, params_.memory_budget));
  output_height_ = facts_.half_height ? 2u * params_.height : params_.height;
  settle_palette();
  const PictureFacts facts = picture_facts();
  RowSink* sink = nullptr;
  SQZ_TRY(make_sink(sink));
  SQZ_TRY(sink->start(facts));
  Rect band;
  SQZ_TRY(first_band(band));
  if (params_.band_width == params_.width) return band_loop(*sink, band);
  // Narrower bands make up whole rows only when the image is one tile across.
  if (params_.tile_width < params_.width) return st::band_width_differs;
  return piece_loop(*sink, band);
}

Status DecompressionRun::run(const std::string& source, const std::string& target) {
  SQZ_TRY(probe_memory());
  SQZ_TRY(open_files(source, target));
  SQZ_TRY(allocate_input());
  SQZ_TRY(read_container(container_of(settings_.container), *source_file_, reader_, params_,
                         zunt_tables_, facts_));
  results_.top_down = facts_.top_down;
  results_.palette_in_use = facts_.has_palette;
  container_params_ = params_;
  const Status status = decode();
  // A decoder that failed to start, or failed on a band, is idle already: abandoning it then
  // answers not_in_progress, which says nothing new.
  if (status != st::ok) static_cast<void>(decoder_.abandon());
  if (const char* damage = damage_at_failure_.value_or(decoder_.damage());
      damage && settings_.damage)
    settings_.damage->note(damage);
  decoder_.finish();
  return status;
}

}  // namespace

Status decompress_file(const std::string& source, const std::string& target,
                       const DecodeSettings& settings, DecodeResults& results, ImageRecord& record,
                       MemoryServices& services, RowSink* stream_sink) {
  results = DecodeResults{};
  DecompressionRun run(settings, results, record, services, stream_sink);
  return run.run(source, target);
}
