#include "imaging/pipeline/compress_driver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/codec/common/band_memory.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/container/zunt.h"
#include "imaging/codec/encode/encoder.h"
#include "imaging/platform/file.h"
#include "imaging/platform/target_file.h"
#include "imaging/store/memory_providers.h"

namespace {

// The memory probe: from 512 KB less 1 KB down to 20 KB, keeping 16 KB for everything else.
constexpr uint32_t kProbeStart = 0x80000 - 1024, kProbeEnd = 0x5000, kProbeReserve = 0x4000;
// Half height reads its pairs of source rows through a scratch buffer, 20,000 bytes of rows at
// a time.
constexpr uint32_t kScratchSize = 0xB000;
constexpr uint32_t kScratchRows = 20000;

// The target file and the output buffer behind the encoder's write callback. The file is a
// scratch file until the compression succeeds.
struct Target {
  platform::TargetFile file;
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t size = 0;
  bool scramble = false;  // ZUNT coded data
};

Status write_output(void* context, uint8_t*& buffer, int64_t position, uint32_t& count) {
  auto* out = static_cast<Target*>(context);
  platform::File& file = out->file.file();
  if (position != -1 && file.seek(position) != position) return st::short_write;
  if (count != 0) {
    if (out->scramble)
      for (uint32_t i = 0; i < count; ++i) out->buffer[i] = zunt_scramble(out->buffer[i]);
    if (platform::write_split(file, out->buffer.get(), count) != st::ok) return st::short_write;
  }
  buffer = out->buffer.get();
  count = out->size;
  return st::ok;
}

// A source the encoder cannot take: no pixels, or a depth outside 8..32.
bool usable(const SourceFacts& f) {
  return f.width != 0 && f.height != 0 && f.depth >= 8 && f.depth <= 32;
}

// The sampling of component 0 (the others keep 1 x 1); returns the ZUNT flags that say it.
uint8_t choose_sampling(const CompressionSettings& cs, bool grey, CodecParams& p) {
  const OutputFormat f = cs.output_format;
  if (cs.quality.no_subsampling || grey) {
    p.h_sampling[0] = 1;
    return zunt_flag::luma_1x1;
  }
  if (cs.quality.subsample_2x2) {
    p.h_sampling[0] = 2, p.v_sampling[0] = 2;
    return zunt_flag::luma_2x2;
  }
  if (f == OutputFormat::zunt_jfif_411 || f == OutputFormat::zunt_jtif_411) {
    p.h_sampling[0] = 2, p.v_sampling[0] = 2;
  } else if (f == OutputFormat::jfif || f == OutputFormat::jtif) {
    p.h_sampling[0] = 1;
  }
  return 0;  // the template's 2 x 1
}

// The ZUNT header's fields: the source's, with the coded height and the quality.
ZuntHeader zunt_header(const SourceFacts& f, uint8_t flags, bool palette, uint16_t height,
                       int16_t quality) {
  ZuntHeader h;
  h.palette_flag = palette ? 1 : 0;
  h.flags = flags;
  h.map_origin = f.map_first;
  h.map_length = f.map_length;
  h.map_entry_bits = f.map_entry_bits;
  h.x_origin = f.x_origin;
  h.y_origin = f.y_origin;
  h.width = f.width;
  h.height = height;
  h.bits = f.depth;
  h.descriptor = f.descriptor;
  h.quality = static_cast<uint16_t>(quality);
  return h;
}

// Writes the ZUNT header and, when one is to be stored, the palette.
Status write_zunt_start(Target& target, const SourceFacts& f, const CompressionSettings& cs,
                        uint8_t flags, uint16_t coded_height, const uint8_t* palette) {
  const bool with_palette = !cs.omit_palette;
  const uint8_t type_bits =
      with_palette ? zunt_flag::palette_stored : (f.image_type & zunt_flag::type_bits);
  uint8_t header[kZuntHeaderSize];
  format_zunt_header(zunt_header(f, static_cast<uint8_t>(flags | type_bits), with_palette,
                                 coded_height, cs.quality.quality),
                     header);
  platform::File& file = target.file.file();
  if (platform::write_split(file, header, sizeof header) != st::ok) return st::short_write;
  if (with_palette && platform::write_split(file, palette, kZuntPaletteSize) != st::ok)
    return st::short_write;
  return st::ok;
}

// Half height: every band row is the first of two source rows; the pairs go through the scratch
// buffer, a few at a time.
struct HalfHeight {
  std::unique_ptr<uint8_t[]> scratch;
  uint32_t pairs_per_read = 1;
};

// Reads n band rows from the source: block by block where the rows follow one another in
// memory, row by row for single-row buffers, or in pairs of source rows at half height.
Status fill_band(RowSource& source, const BandRows& rows, uint32_t n, size_t row_bytes,
                 HalfHeight* half) {
  if (!half) {
    for (uint32_t k = 0; k < n;) {
      const uint32_t run = rows.single_rows() ? 1 : rows.contiguous_from(k, n);
      SQZ_TRY(source.read_rows(rows.row(k), run));
      k += run;
    }
    return st::ok;
  }
  for (uint32_t k = 0; k < n;) {
    const uint32_t pairs = std::min(n - k, half->pairs_per_read);
    SQZ_TRY(source.read_rows(half->scratch.get(), 2 * pairs));
    for (uint32_t i = 0; i < pairs; ++i, ++k)
      std::memcpy(rows.row(k), half->scratch.get() + 2 * i * row_bytes, row_bytes);
  }
  return st::ok;
}

// Prepares half height for rows of row_bytes: the pairs read at once (an even number of rows
// within the scratch rows), and a larger scratch buffer when one pair does not fit.
Status size_half_height(HalfHeight& half, size_t row_bytes) {
  uint32_t chunk = static_cast<uint32_t>(kScratchRows / row_bytes);
  if (chunk % 2) --chunk;
  half.pairs_per_read = std::max<uint32_t>(1, chunk);
  if (2 * row_bytes > kScratchSize && !(half.scratch = try_make_unique<uint8_t[]>(2 * row_bytes)))
    return st::no_memory;
  return st::ok;
}

// With threads, the pool reads the next band's rows into a second set of rows while it codes a
// band: a source whose rows lie at known places in pieces read side by side, any other in one
// piece. The last band is read in its turn: a reader may note damage at its end (a packet that
// runs on), which a failure of the band before must not show.
class ReadAhead {
 public:
  ReadAhead(RowSource& source, size_t row_bytes, uint32_t band_rows, HalfHeight* half)
      : source_(source), row_bytes_(row_bytes), band_rows_(band_rows), half_(half) {}
  Status allocate(uint32_t budget) { return rows_.allocate(band_rows_, row_bytes_, budget); }
  // The side work of the encoder: the next band's rows, from the delivered-th row of the source
  // on, unless it is the last of height rows.
  Encoder::SideWork side_work(uint32_t delivered, uint32_t height) {
    ready_ = false;
    Encoder::SideWork w;
    w.parts = [this, delivered, height](const Rect& next) {
      ready_ = false;
      if (next.right < next.left || next.bottom + 1u >= height) return 0;  // none, or the last
      n_ = next.bottom - next.top + 1u;
      if (n_ > band_rows_) return 0;
      band_ = next;
      first_ = delivered;
      ready_ = true;
      positional_ = !half_ && source_.reads_rows_at();
      pieces_ = positional_ ? static_cast<int>(std::min<uint32_t>(n_, kPieces)) : 1;
      std::fill(std::begin(status_), std::end(status_), st::ok);
      return pieces_;
    };
    w.run = [this](int piece) { status_[piece] = read_piece(piece); };
    return w;
  }
  // After the band is coded: whether the rows of band are in, the failure of their reading, or
  // ok with the rows swapped into rows.
  bool ready() const { return ready_; }
  Status take(const Rect& band, BandRows& rows) {
    for (int i = 0; i < pieces_; ++i) SQZ_TRY(status_[i]);
    if (positional_) SQZ_TRY(source_.skip_rows(n_));
    if (band_.left != band.left || band_.top != band.top || band_.right != band.right ||
        band_.bottom != band.bottom)
      return st::failed;  // the encoder named another band than it foretold: never so
    std::swap(rows, rows_);
    return st::ok;
  }

 private:
  static constexpr uint32_t kPieces = 8;
  Status read_piece(int piece) {
    if (!positional_) return fill_band(source_, rows_, n_, row_bytes_, half_);
    const uint32_t from = n_ * static_cast<uint32_t>(piece) / static_cast<uint32_t>(pieces_);
    const uint32_t to = n_ * static_cast<uint32_t>(piece + 1) / static_cast<uint32_t>(pieces_);
    return source_.read_rows_at(first_ + from, rows_.rows() + from, to - from);
  }

  RowSource& source_;
  size_t row_bytes_;
  uint32_t band_rows_;
  HalfHeight* half_;
  BandRows rows_;
  bool ready_ = false, positional_ = false;
  Rect band_;
  uint32_t n_ = 0, first_ = 0;
  int pieces_ = 0;
  Status status_[kPieces] = {};
};

// Bands narrower than the image: the encoder asks for the pieces of each row of bands from left
// to right (the image is one tile across), and the rows are read whole when its first piece is
// asked for; each piece is handed over as the rows from its left edge on.
class RowPieces {
 public:
  RowPieces(const BandRows& rows, uint32_t band_rows, size_t pixel_bytes)
      : rows_(rows), at_(band_rows), pixel_bytes_(pixel_bytes) {}
  const uint8_t* const* at(const Rect& band) {
    for (size_t k = 0; k < at_.size(); ++k)
      at_[k] = rows_.row(static_cast<uint32_t>(k)) + size_t{band.left} * pixel_bytes_;
    return at_.data();
  }

 private:
  const BandRows& rows_;
  std::vector<const uint8_t*> at_;
  size_t pixel_bytes_;
};

// The band loop: band buffers from the budget, then the bands the encoder asks for until it
// reports the image complete. Bands narrower than the image share whole rows, read when the
// first band of their row is asked for (and then without reading ahead).
Status feed_bands(Encoder& encoder, RowSource& source, const CodecParams& p, uint32_t width,
                  uint32_t height, size_t pixel_bytes, HalfHeight* half) {
  const bool pieces = p.band_width < width;
  if (pieces && p.tile_width < width) return st::band_width_differs;
  const size_t row_bytes = pixel_bytes * (pieces ? width : p.band_width);
  const uint32_t band_rows = p.band_height;
  BandRows rows;
  SQZ_TRY(rows.allocate(band_rows, row_bytes, p.memory_budget));
  if (half) SQZ_TRY(size_half_height(*half, row_bytes));
  ReadAhead ahead(source, row_bytes, band_rows, half);
  const bool reads_ahead =
      !pieces && encoder.threaded() && ahead.allocate(p.memory_budget) == st::ok;
  RowPieces row_pieces(rows, band_rows, pixel_bytes);

  Rect band{0, 0, static_cast<uint16_t>(std::min<uint32_t>(p.band_width, width) - 1),
            static_cast<uint16_t>(std::min<uint32_t>(band_rows, height) - 1)};
  uint32_t delivered = 0;  // rows read from the source
  bool have_rows = false;
  while (band.right >= band.left) {
    const uint32_t n = band.bottom - band.top + 1u;
    if (n > band_rows) return st::bad_file;
    if (pieces) {
      if (band.left == 0) SQZ_TRY(fill_band(source, rows, n, row_bytes, half));
      SQZ_TRY(encoder.feed_band(row_pieces.at(band), band, nullptr));
      continue;
    }
    if (!have_rows) SQZ_TRY(fill_band(source, rows, n, row_bytes, half));
    delivered += n;
    const Encoder::SideWork side = ahead.side_work(delivered, height);
    SQZ_TRY(encoder.feed_band(rows.rows(), band, reads_ahead ? &side : nullptr));
    have_rows = reads_ahead && ahead.ready();
    if (have_rows) SQZ_TRY(ahead.take(band, rows));
  }
  return st::ok;
}

// The codec parameters for a source of these facts, all but the write callback: the checks a
// source must pass before anything is coded, then the sampling, the coded height (halved or
// not), the container and the pixel layout; budget is the memory left for the bands.
struct CodecPlan {
  CodecParams params;
  uint8_t flags = 0;  // the ZUNT flags
  uint16_t coded_height = 0;
  bool halved = false;
};

Status plan_codec(const SourceFacts& f, const CompressionSettings& cs, uint32_t budget,
                  CodecPlan& plan) {
  CodecParams& p = plan.params;
  plan.flags = choose_sampling(cs, f.grey, p);
  if (!usable(f)) return st::bad_source_geometry;
  plan.coded_height = f.height;
  if (cs.zunt) {
    plan.halved = cs.quality.half_height && f.width >= 128 && f.height >= 128;
    if (plan.halved) {
      plan.coded_height = static_cast<uint16_t>(f.height >> 1);
      plan.flags |= zunt_flag::half_height;
    }
    if (f.grey) plan.flags |= zunt_flag::one_component;
    p.container = kContainerBare;
  } else if (!cs.plain_container) {
    p.container = kContainerTiff;
  }
  const bool one_component = f.grey && (cs.zunt || cs.plain_container);
  p.colour_space = one_component ? kColourGrey : kColourYCbCr;
  p.width = f.width;
  p.height = plan.coded_height;
  p.quality = cs.quality.quality;
  p.top_down = f.top_down;
  if (f.depth != 8 && f.depth != 16 && f.depth != 24 && f.depth != 32) return st::bad_file;
  set_pixel_layout(p, f.depth / 8);
  p.memory_budget = budget;
  p.restart_interval = 0;
  return st::ok;
}

// The output buffer's size: a quarter of the memory, 65,535 bytes at most.
uint32_t output_buffer_size(uint32_t available) {
  return std::min<uint32_t>(available / 4, 0xFFFF);
}

}  // namespace

Status check_compressible(const SourceFacts& facts, const CompressionSettings& cs) {
  const uint32_t available = probe_free_memory(kProbeStart, kProbeEnd, kProbeReserve);
  if (available == 0) return st::no_memory;
  CodecPlan plan;
  SQZ_TRY(plan_codec(facts, cs, available - output_buffer_size(available), plan));
  SQZ_TRY(Encoder::check_bands(plan.params));
  // Bands narrower than the image are fed in pieces of whole rows (feed_bands) only when the
  // image is one tile across.
  const CodecParams& p = plan.params;
  return p.band_width < facts.width && p.tile_width < facts.width ? st::band_width_differs : st::ok;
}

Status compress_image(RowSource& source, const std::string& target_path, const uint8_t* palette,
                      const CompressionSettings& cs) {
  HalfHeight half;
  const bool may_halve = cs.zunt && cs.quality.half_height;
  if (may_halve && !(half.scratch = try_make_unique<uint8_t[]>(kScratchSize))) return st::no_memory;
  const uint32_t available = probe_free_memory(kProbeStart, kProbeEnd, kProbeReserve);
  if (available == 0) return st::no_memory;

  Target target;
  target.size = output_buffer_size(available);
  target.buffer = try_make_unique<uint8_t[]>(target.size);
  if (!target.buffer) return st::no_memory;
  // JFIF files are read by everyone: their rows go top row first. ZUNT and JTIF files keep the
  // source's order, which their headers record.
  const bool jfif = cs.plain_container && !cs.zunt;
  SourceFacts f;
  SQZ_TRY(source.start(f, jfif ? RowOrder::top_first : RowOrder::source));
  target.file = platform::TargetFile::create(target_path);
  if (!target.file.is_open()) return st::target_create_failed;

  CodecPlan plan;
  SQZ_TRY(plan_codec(f, cs, available - target.size, plan));
  CodecParams& p = plan.params;
  if (cs.zunt) {
    SQZ_TRY(write_zunt_start(target, f, cs, plan.flags, plan.coded_height, palette));
    target.scramble = true;
  }
  if (!plan.halved) half.scratch.reset();
  p.write = write_output;
  p.callback_context = &target;

  Encoder encoder(cs.engine.value_or(engine_options_from_environment()));
  SQZ_TRY(encoder.start(p));
  const Status s = feed_bands(encoder, source, p, f.width, plan.coded_height, f.depth / 8u,
                              plan.halved ? &half : nullptr);
  if (s != st::ok) {
    // An encoder that stopped at a failure of its own answers the abort with -57; the failure
    // is what counts. The scratch file goes with the target object.
    static_cast<void>(encoder.abort());
    return s;
  }
  // The target takes its name only now, whole.
  return target.file.commit() ? st::ok : st::target_create_failed;
}
