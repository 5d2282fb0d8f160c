/*
 * Compresses one image into a target file, band by band. The memory probe comes first, because the
 * output buffer, the encoder's budget and the row buffers are all sized from its result. The
 * source is then described in TGA terms, whichever kind it is, and that description fills the ZUNT
 * header and the encoder's parameters. Once the encoder has started, fill_band pulls rows through
 * RowSource, feed_band consumes them, and the coded bytes return through write_output. Settings
 * are read from the global compression, and some are written back to it.
 */
#include "imaging/codec/encode/compress_driver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/zunt_format.h"
#include "imaging/codec/encode/encoder.h"
#include "imaging/formats/line_source.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tga_rle.h"
#include "imaging/platform/file.h"
#include "imaging/platform/memory_probe.h"
#include "imaging/store/image_store.h"
#include "imaging/store/memory_providers.h"

CompressionSettings compression;

// compress_image changes component_count, top_down and single_row_buffers in these settings;
// without a reset, a grey file would leave component_count at 1 for the next one.
void reset_compression() {
  compression = CompressionSettings{};
}

namespace {

constexpr uint32_t kProbeStart = 0x80000, kProbeEnd = 0x5000, kProbeStep = 1024;
constexpr uint32_t kProbeReserve = 0x4000;
constexpr uint32_t kScratchSize = 0xB000;
constexpr uint32_t kRowBlockLimit = 65280;

// Failure comes back as a null pointer, not as an exception, so callers must test the result and
// turn it into a status.
std::unique_ptr<uint8_t[]> allocate(size_t n) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]);
}

// The target file and the output buffer behind the encoder's write callback.
struct Output {
  platform::File file;
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t size = 0;
  bool scramble = false;
};

// A position of -1 writes on from where the file stands, and a count of 0 writes nothing and only
// hands out the buffer. The same buffer goes back each time at its full size, so its bytes can be
// scrambled in place.
Status write_output(void* context, uint8_t*& buffer, int64_t position, uint32_t& count) {
  auto* out = static_cast<Output*>(context);
  if (position != -1 && out->file.seek(position) != position) return st::short_write;
  if (count != 0) {
    if (out->scramble)
      for (uint32_t i = 0; i < count; ++i) out->buffer[i] = zunt_scramble(out->buffer[i]);
    if (platform::write_split(out->file, out->buffer.get(), count) != st::ok)
      return st::short_write;
  }
  buffer = out->buffer.get();
  count = out->size;
  return st::ok;
}

// What the driver knows of its source, in the order of a TGA header.
struct SourceDescription {
  TgaHeader tga;
  bool encoded = false;
};

// The source rows: from the TGA file (raw or run-length) or from the shared record.
struct RowSource {
  platform::File* file = nullptr;
  TgaRunDecoder* decoder = nullptr;
  bool from_record = false;

  // Reads n rows of row_bytes each into out (n rows, row after row); -7 on a short read.
  Status read(uint8_t* out, uint32_t n, uint32_t row_bytes) {
    if (n == 0) return st::ok;
    if (from_record)
      return fetch_lines(out, static_cast<int32_t>(n)) == static_cast<int32_t>(n) ? st::ok
                                                                                  : st::short_read;
    size_t want = size_t{n} * row_bytes;
    size_t got = decoder ? decoder->decode(out, want) : file->read(out, want);
    return got == want ? st::ok : st::short_read;
  }
};

// Fills n band rows. In half-height mode every band row is the first of two source rows; the
// source rows go through the scratch buffer, pairs_per_read pairs at a time.
Status fill_band(RowSource& src, uint8_t* const* rows, uint32_t n, uint32_t row_bytes,
                 bool single_rows, bool half, uint8_t* scratch, uint32_t pairs_per_read) {
  if (!half) {
    if (single_rows) {
      for (uint32_t k = 0; k < n; ++k)
        if (Status s = src.read(rows[k], 1, row_bytes); s != st::ok) return s;
      return st::ok;
    }
    // Rows of one allocation block are contiguous; read them block by block.
    uint32_t k = 0;
    while (k < n) {
      // With 10 rows to a block, a band of 16 rows takes two reads, of 10 and 6 rows.
      uint32_t run = 1;
      while (k + run < n && rows[k + run] == rows[k] + size_t{run} * row_bytes) ++run;
      if (Status s = src.read(rows[k], run, row_bytes); s != st::ok) return s;
      k += run;
    }
    return st::ok;
  }
  uint32_t k = 0;
  while (k < n) {
    uint32_t pairs = std::min(n - k, pairs_per_read);
    if (Status s = src.read(scratch, 2 * pairs, row_bytes); s != st::ok) return s;
    for (uint32_t i = 0; i < pairs; ++i, ++k)
      std::memcpy(rows[k], scratch + size_t{2 * i} * row_bytes, row_bytes);
  }
  return st::ok;
}

// The height is passed separately because half-height mode stores the halved value, while the
// width comes from the description.
void put_zunt_header(uint8_t* h, const SourceDescription& d, uint8_t flags, bool palette,
                     uint16_t height, int16_t quality) {
  std::memset(h, 0, kZuntHeaderSize);
  std::memcpy(h, kZuntMagic, 4);
  h[zunt_field::id_length] = 0;
  h[zunt_field::palette_flag] = palette ? 1 : 0;
  h[zunt_field::flags] = flags;
  put_le16(h + zunt_field::map_origin, d.tga.map_first);
  put_le16(h + zunt_field::map_length, d.tga.map_length);
  h[zunt_field::map_entry_size] = d.tga.map_entry_bits;
  put_le16(h + zunt_field::x_origin, d.tga.x_origin);
  put_le16(h + zunt_field::y_origin, d.tga.y_origin);
  put_le16(h + zunt_field::width, d.tga.width);
  put_le16(h + zunt_field::height, height);
  h[zunt_field::bits] = d.tga.depth;
  h[zunt_field::descriptor] = d.tga.descriptor;
  put_le16(h + zunt_field::quality, static_cast<uint16_t>(quality));
}

}  // namespace

Status compress_image(const std::string& source_path, const std::string& target_path,
                      const uint8_t* palette, uint16_t width, uint16_t height, uint8_t grey,
                      int keep_source) {
  CompressionSettings& cs = compression;
  const bool record_source = cs.source_kind >= -4 && cs.source_kind <= -1;
  // Whatever happens, the shared record is released at the end unless it is to be kept.
  struct ReleaseSource {
    bool active;
    ~ReleaseSource() {
      if (active) end_source();
    }
  } release{record_source && keep_source == 0};

  if (grey == 1 && (cs.zunt || cs.plain_container)) cs.component_count = 1;
  const bool half_mode = cs.zunt && cs.quality.half_height;
  std::unique_ptr<uint8_t[]> scratch;
  if (half_mode && !(scratch = allocate(kScratchSize))) return st::no_memory;

  uint32_t available = 0;
  // Tries sizes downwards from 523,264 bytes and takes the first that succeeds, less the reserve
  // of 16,384. The smallest try, 20,480, still leaves 4,096, so available stays 0 only when every
  // try fails.
  for (uint32_t size = kProbeStart - kProbeStep; size >= kProbeEnd; size -= kProbeStep)
    if (platform::can_allocate(size)) {
      available = size - kProbeReserve;
      break;
    }
  if (available == 0) return st::no_memory;

  Output out;
  // With 506,880 bytes available, a quarter would be 126,720, so the cap of 65,535 applies and the
  // encoder's budget becomes the remaining 441,345.
  out.size = std::min<uint32_t>(available / 4, 0xFFFF);
  out.buffer = allocate(out.size);
  if (!out.buffer) return st::no_memory;

  platform::File source;
  if (cs.source_kind == -5 && !source_path.empty()) {
    source = platform::File::open_read(source_path);
    if (!source.is_open()) return st::source_open_failed;
  }
  // Created only after the TGA source has been opened, so a source that cannot be opened does not
  // touch the target.
  out.file = platform::File::create(target_path);
  if (!out.file.is_open()) return st::target_create_failed;

  SourceDescription d;
  if (cs.source_kind == -5) {
    uint8_t raw[kTgaHeaderSize];
    if (source.read(raw, sizeof raw) != sizeof raw) return st::short_read;
    parse_tga_header(raw, d.tga);
    d.encoded = d.tga.image_type >= 9;
    int64_t start = 18 + int64_t{d.tga.id_length};
    // The pixels follow the header, the ID field and the colour map: without an ID, a map of 256
    // entries of 24 bits puts them at 18 + 768 = 786.
    if (d.tga.colour_map_type == 1) start += int64_t{d.tga.map_length} * d.tga.map_entry_bits / 8;
    if (source.seek(start) != start) return st::short_read;
    // Bit 5 of the descriptor means top row first. The comparison holds for 0x20 and 0x30 and
    // fails for 0 and 0x10, so the left-right bit has no influence.
    cs.top_down = (d.tga.descriptor & 0x30) > 0x10;
  } else {
    d.tga.width = width;
    d.tga.height = height;
    d.tga.depth = grey == 1 ? 8 : 24;
    d.tga.descriptor = cs.top_down ? 0x20 : 0;
  }
  const bool is_grey = grey == 1;

  CodecParams p;
  uint8_t flags = 0;
  // The first matching case wins, so a grey image gets 1 x 1 luma whatever the other settings ask.
  // If none matches, the default sampling of p stands.
  if (cs.quality.no_subsampling || is_grey) {
    p.h_sampling[0] = 1;
    flags |= zunt_flag::luma_1x1;
  } else if (cs.quality.subsample_2x2) {
    p.h_sampling[0] = 2, p.v_sampling[0] = 2;
    flags |= zunt_flag::luma_2x2;
  } else if (cs.output_format == 3 || cs.output_format == 4) {
    p.h_sampling[0] = 2, p.v_sampling[0] = 2;
  } else if (cs.output_format == 1 || cs.output_format == 2) {
    p.h_sampling[0] = 1;
  }

  const uint16_t bits = d.tga.depth;
  const uint32_t w = d.tga.width;
  uint16_t coded_height = d.tga.height;
  // Limits a source row to 65,535 bytes: at 24 bits, 21,845 pixels just fit. A zero width or
  // height must stop here, since the first band's inclusive edges are computed by subtracting 1.
  if (w == 0 || coded_height == 0 || (bits / 8u) * w > 65535 || bits < 8 || bits > 32)
    return st::source_open_failed;

  if (cs.zunt) {
    // The final decision on half height, as the size is known only now. A height of 301 is coded
    // as 150 rows. For smaller images the scratch buffer is dropped, and without the flag
    // fill_band reads every row.
    if (cs.quality.half_height && w >= 128 && coded_height >= 128) {
      coded_height = static_cast<uint16_t>(coded_height >> 1);
      flags |= zunt_flag::half_height;
    } else {
      scratch.reset();
    }
    if (is_grey) flags |= zunt_flag::one_component;
    const bool with_palette = !cs.omit_palette;
    uint8_t type_bits = cs.source_kind == -5 ? (d.tga.image_type & 0x0F) : 0;
    if (with_palette) type_bits = 1;
    uint8_t header[kZuntHeaderSize];
    put_zunt_header(header, d, static_cast<uint8_t>(flags | type_bits), with_palette, coded_height,
                    cs.quality.quality);
    if (platform::write_split(out.file, header, sizeof header) != st::ok) return st::short_write;
    if (with_palette && platform::write_split(out.file, palette, kZuntPaletteSize) != st::ok)
      return st::short_write;
    p.container = kContainerBare;
    // Set after the header and palette have been written directly, so those stay plain and only
    // the encoder's output is scrambled.
    out.scramble = true;
  } else if (!cs.plain_container) {
    p.container = kContainerTiff;
  }
  p.colour_space = cs.component_count == 1 ? 1 : 0;
  p.width = static_cast<uint16_t>(w);
  p.height = coded_height;
  p.quality = cs.quality.quality;
  p.write = write_output;
  p.callback_context = &out;
  p.top_down = cs.top_down;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return st::bad_file;
  set_pixel_layout(p, bits / 8);
  p.memory_budget = available - out.size;
  p.restart_interval = 0;

  Encoder encoder;
  // A failed start returns without an abort; every later failure goes through abort_with.
  if (Status s = encoder.start(p); s != st::ok) return s;
  Status status = st::ok;
  auto abort_with = [&](Status s) {
    // An encoder that stopped at a failure of its own answers the abort with -57; the failure
    // is what counts.
    static_cast<void>(encoder.abort());
    return s;
  };

  // Row buffers for one band: blocks of contiguous rows, or one allocation per row.
  const uint32_t row_bytes = (bits / 8u) * p.band_width;
  const uint32_t band_rows = p.band_height;
  // Rows of 1,920 bytes with an ample budget give 65,280 / 1,920 = 34 to a block, which the next
  // step cuts to the band height.
  uint32_t per_block =
      p.memory_budget > kRowBlockLimit ? kRowBlockLimit / row_bytes : p.memory_budget / row_bytes;
  per_block = std::min(per_block, band_rows);
  cs.single_row_buffers = per_block <= 7;
  // Also replaces a per_block of 0, for rows larger than the budget, with which the loop below
  // would never advance.
  if (cs.single_row_buffers) per_block = 1;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<uint8_t*> rows(band_rows);
  for (uint32_t k = 0; k < band_rows; k += per_block) {
    uint32_t n = std::min(per_block, band_rows - k);
    blocks.push_back(allocate(size_t{n} * row_bytes));
    if (!blocks.back()) return abort_with(st::row_buffers_failed);
    for (uint32_t i = 0; i < n; ++i) rows[k + i] = blocks.back().get() + size_t{i} * row_bytes;
  }
  // Half height reads twice the scratch chunk (20,000 bytes of rows, an even count) at a time.
  uint32_t scratch_chunk = 20000 / row_bytes;
  if (scratch_chunk % 2) --scratch_chunk;
  // Rows of 1,920 bytes give a chunk of 10, so 10 pairs or 38,400 bytes a read, within the 45,056
  // of the scratch buffer. Above 10,000 bytes a row the chunk falls to 0 and single pairs are
  // read.
  const uint32_t pairs_per_read = std::max<uint32_t>(1, scratch_chunk);
  // One pair of rows over 22,528 bytes each no longer fits the standard scratch buffer, so a
  // larger one replaces it.
  if (scratch && 2u * row_bytes > kScratchSize && !(scratch = allocate(2u * row_bytes)))
    return abort_with(st::no_memory);

  TgaRunDecoder decoder;
  RowSource src;
  src.from_record = record_source;
  src.file = &source;
  if (cs.source_kind == -5 && d.encoded) {
    if (!decoder.start(source, bits / 8u)) return abort_with(st::no_memory);
    src.decoder = &decoder;
  }
  // Source rows are read whole and in order, so a band narrower than the image cannot be served.
  if (p.band_width < w) return abort_with(st::no_memory);

  Rect band{0, 0, static_cast<uint16_t>(std::min<uint32_t>(p.band_width, w) - 1),
            static_cast<uint16_t>(std::min<uint32_t>(band_rows, coded_height) - 1)};
  std::vector<const uint8_t*> band_rows_ptr(band_rows);
  // The edges are inclusive, and nothing in this loop moves the band: feed_band has to set the
  // next one, and ends the loop by leaving right below left.
  while (band.right >= band.left && status == st::ok) {
    uint32_t n = band.bottom - band.top + 1u;
    // rows and band_rows_ptr hold band_rows entries, so a taller band would run past their ends.
    if (n > band_rows) return abort_with(st::bad_file);
    status = fill_band(src, rows.data(), n, row_bytes, cs.single_row_buffers,
                       (flags & zunt_flag::half_height) != 0, scratch.get(), pairs_per_read);
    if (status != st::ok) return abort_with(status);
    for (uint32_t k = 0; k < n; ++k) band_rows_ptr[k] = rows[k];
    status = encoder.feed_band(band_rows_ptr.data(), band);
    if (status != st::ok) return abort_with(status);
  }
  return st::ok;
}
