#include "imaging/codec/encode/encoder.h"

#include <algorithm>
#include <cstring>

#include "imaging/codec/common/geometry.h"
#include "imaging/codec/common/quant_scaling.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/encode/colour_convert.h"
#include "imaging/codec/encode/entropy_encode.h"
#include "imaging/codec/encode/fdct.h"
#include "imaging/codec/encode/jfif_writer.h"
#include "imaging/codec/encode/output_window.h"
#include "imaging/codec/encode/quality.h"
#include "imaging/codec/encode/tiff_writer.h"

namespace {

struct EncoderState {
  bool started = false;
  CodecParams params;
  Geometry geo;
  Conversion conv;
  McuConverter converter;
  int components = 3;
  uint16_t bits_per_pixel = 24;
  uint8_t scaled[4][64] = {};
  EncoderTable quant[4] = {};  // per component (equal tables share one built from the same data)
  HuffmanCodes dc[4], ac[4];
  int16_t prediction[4] = {};
  uint16_t restart_countdown = 0;
  uint8_t restart_index = 0;
  TileArrays tiles;
  uint32_t tile = 0;  // index of the current tile
  OutputWindow window;
  BitWriter bits;
  int16_t blocks[6][64] = {};
  uint8_t edge[32 * 16 * 4] = {};
  uint8_t staging[6 * kBlockMargin] = {};
};

EncoderState enc;

void reset_predictions() {
  std::fill(std::begin(enc.prediction), std::end(enc.prediction), 0);
}

// The bit writer writes into the window when a whole MCU surely fits, else into the staging
// buffer, which is appended afterwards.
Status begin_mcu(bool& staged) {
  const size_t need = static_cast<size_t>(kBlockMargin) * 6 + 16;
  if (enc.window.free() < need) {
    if (Status s = enc.window.request(); s != st::ok) return s;
  }
  staged = enc.window.free() < need;
  enc.bits.out = staged ? enc.staging : enc.window.space();
  return st::ok;
}

Status end_mcu(bool staged) {
  if (staged) {
    size_t n = static_cast<size_t>(enc.bits.out - enc.staging);
    enc.window.tile_bytes += n;
    return enc.window.append(enc.staging, n);
  }
  enc.window.commit(static_cast<size_t>(enc.bits.out - enc.window.space()));
  return st::ok;
}

Status start_tile() {
  if (enc.window.free() == 0)
    if (Status s = enc.window.request(); s != st::ok) return s;
  enc.bits = BitWriter{};
  enc.window.tile_bytes = 0;
  reset_predictions();
  return st::ok;
}

Status flush_bits() {
  bool staged;
  if (Status s = begin_mcu(staged); s != st::ok) return s;
  enc.bits.flush_zero_padded();
  return end_mcu(staged);
}

// Encodes one MCU row of a segment: columns real pixels from rows[k] on, row_count rows.
Status encode_mcu_row(const uint8_t* const* rows, uint32_t mcus, int columns, int row_count) {
  const McuConverter& c = enc.converter;
  const int bpp = enc.conv.bytes_per_pixel;
  const uint8_t* mcu_rows[16];
  for (uint32_t m = 0; m < mcus; ++m) {
    const int x = static_cast<int>(m) * c.mcu_width;
    const int cols = columns - x;
    const uint8_t* here[16];
    for (int k = 0; k < c.mcu_height; ++k)
      here[k] =
          (k < row_count && cols > 0 && rows[k]) ? rows[k] + static_cast<size_t>(x) * bpp : nullptr;
    const uint8_t* const* src = here;
    if (cols < c.mcu_width || row_count < c.mcu_height) {
      pad_edge_mcu(c, here, cols, row_count, enc.edge, mcu_rows);
      src = mcu_rows;
    }
    convert_mcu(c, src, &enc.blocks[0][0]);
    bool staged;
    if (Status s = begin_mcu(staged); s != st::ok) return s;
    int b = 0;
    for (int comp = 0; comp < enc.components; ++comp) {
      int count = comp == 0 ? c.luma_blocks : 1;
      for (int i = 0; i < count; ++i, ++b) {
        fdct_quantise(enc.blocks[b], enc.quant[comp]);
        encode_block(enc.bits, enc.blocks[b], enc.prediction[comp], enc.dc[comp], enc.ac[comp]);
      }
    }
    if (enc.restart_countdown != 0 && --enc.restart_countdown == 0) {
      enc.restart_countdown = enc.params.restart_interval;
      enc.bits.marker(static_cast<uint8_t>(0xD0 + enc.restart_index));
      enc.restart_index = static_cast<uint8_t>((enc.restart_index + 1) % 8);
      reset_predictions();
    }
    if (Status s = end_mcu(staged); s != st::ok) return s;
  }
  return st::ok;
}

Status write_trailer() {
  if (enc.params.container == kContainerJfif) return write_jfif_trailer(enc.window);
  if (enc.params.container == kContainerTiff) return write_tiff_trailer(enc.params, enc.window);
  return st::ok;
}

// The band rectangle wanted next, clipped to the image.
void wanted_band(Rect& band) {
  const Geometry& g = enc.geo;
  band.left = static_cast<uint16_t>(g.band_left);
  band.top = static_cast<uint16_t>(g.band_top);
  band.right = static_cast<uint16_t>(std::min<uint32_t>(g.band_right, g.width - 1u));
  band.bottom = static_cast<uint16_t>(std::min<uint32_t>(g.band_bottom, g.height - 1u));
}

Status fail(Status s) {
  enc.started = false;
  return s;
}

}  // namespace

Status encoder_start(CodecParams& params) {
  if (enc.started) return st::started_twice;
  free_tile_arrays(enc.tiles);
  enc.params = params;
  CodecParams& p = enc.params;
  if (!p.write) return st::no_callback;

  uint16_t mcu_w, mcu_h;
  if (Status s = check_sampling(p.colour_space, p.h_sampling, p.v_sampling, mcu_w, mcu_h);
      s != st::ok)
    return s;
  if (Status s = pixel_bits(p.pixel_model, p.component_bits, p.extra_bits, enc.bits_per_pixel);
      s != st::ok)
    return s;
  if (Status s = setup_conversion(p.pixel_model, p.component_bits, p.extra_bits, p.colour_space,
                                  p.h_sampling, p.v_sampling, enc.conv);
      s != st::ok)
    return s;
  enc.components = p.colour_space == 0 ? 3 : 1;

  Geometry& g = enc.geo;
  if (Status s = plan_bands_for(p, enc.conv, enc.bits_per_pixel, g); s != st::ok) return s;

  // Tables: defaults, de-duplicated, the quantisation tables scaled by the quality value.
  const int n = enc.components;
  for (int c = 0; c < n; ++c) {
    bool luma = c == 0;
    if (!p.quant_tables[c]) p.quant_tables[c] = luma ? kLuminanceQuant : kChrominanceQuant;
    if (!p.dc_tables[c]) p.dc_tables[c] = luma ? kDcLuminance : kDcChrominance;
    if (!p.ac_tables[c]) p.ac_tables[c] = luma ? kAcLuminance : kAcChrominance;
  }
  for (int c = n; c < 4; ++c) p.quant_tables[c] = p.dc_tables[c] = p.ac_tables[c] = nullptr;
  int map[4], distinct = n;
  if (Status s = dedupe_tables(distinct, kQuantClass, p.quant_tables, map); s != st::ok) return s;
  for (int c = 0; c < n; ++c) {
    if (map[c] == c) {
      if (Status s = scale_table(p.quant_tables[c], p.quality, enc.scaled[c]); s != st::ok)
        return s;
    }
  }
  for (int c = 0; c < n; ++c) p.quant_tables[c] = enc.scaled[map[c]];
  distinct = n;
  if (Status s = dedupe_tables(distinct, kDcClass, p.dc_tables, map); s != st::ok) return s;
  if (distinct > 2) return st::too_many_dc_tables;
  for (int c = 0; c < n; ++c) p.dc_tables[c] = p.dc_tables[map[c]];
  distinct = n;
  if (Status s = dedupe_tables(distinct, kAcClass, p.ac_tables, map); s != st::ok) return s;
  if (distinct > 2) return st::too_many_ac_tables;
  for (int c = 0; c < n; ++c) p.ac_tables[c] = p.ac_tables[map[c]];

  for (int c = 0; c < n; ++c) {
    build_encoder_table(p.quant_tables[c], enc.quant[c]);
    huffman_codes(p.dc_tables[c], enc.dc[c]);
    huffman_codes(p.ac_tables[c], enc.ac[c]);
  }
  enc.restart_countdown = p.restart_interval;
  enc.restart_index = 0;

  McuConverter& mc = enc.converter;
  mc.bytes_per_pixel = enc.conv.bytes_per_pixel;
  mc.mcu_width = enc.conv.mcu_width;
  mc.mcu_height = enc.conv.mcu_height;
  mc.luma_blocks = enc.conv.blocks[0];
  mc.chroma_blocks = n == 3 ? 2 : 0;
  if (enc.conv.layout == 0)
    mc.variant = n == 1 ? ConvertVariant::grey : ConvertVariant::grey_to_ycc;
  else
    mc.variant = enc.conv.pattern == 1   ? ConvertVariant::ycc444
                 : enc.conv.pattern == 0 ? ConvertVariant::ycc2x1
                 : enc.conv.pattern == 2 ? ConvertVariant::ycc2x2
                                         : ConvertVariant::ycc4x1;

  enc.window.reset(p.write, p.callback_context);
  uint32_t across = (p.width + g.tile_width - 1u) / g.tile_width;
  uint32_t down = (p.height + g.tile_height - 1u) / g.tile_height;
  if (Status s = alloc_tile_arrays(enc.tiles, across * down); s != st::ok) return s;
  p.tile_count = static_cast<uint16_t>(across * down);
  p.tile_offsets = enc.tiles.offsets.data();
  p.tile_byte_counts = enc.tiles.byte_counts.data();
  p.tile_width = g.tile_width;
  p.tile_height = g.tile_height;

  Status s = st::ok;
  if (p.container == kContainerJfif)
    s = write_jfif_headers(p, n, enc.window);
  else if (p.container == kContainerTiff)
    s = write_tiff_headers(p, enc.window);
  else if (p.container != kContainerBare)
    s = st::bad_file;
  if (s != st::ok) return s;
  SQZ_TRY(start_tile());
  enc.tile = 0;
  enc.tiles.offsets[0] = static_cast<uint32_t>(enc.window.position());
  enc.started = true;

  params.band_width = p.band_width;
  params.band_height = p.band_height;
  params.tile_count = p.tile_count;
  params.tile_offsets = p.tile_offsets;
  params.tile_byte_counts = p.tile_byte_counts;
  return st::ok;
}

Status encoder_feed_band(const uint8_t* const* rows, Rect& band) {
  if (!enc.started) return st::not_started;
  Geometry& g = enc.geo;
  const int bpp = enc.conv.bytes_per_pixel;
  const uint32_t W = g.width, H = g.height;
  auto inside = [&]() {
    bool rows_in = g.seg_top >= band.top && (g.seg_top <= band.bottom || band.bottom == H - 1);
    bool cols_in = g.seg_left >= band.left && (g.seg_left <= band.right || band.right == W - 1);
    return rows_in && cols_in;
  };
  while (inside()) {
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
    const uint8_t* seg_rows[16] = {};
    for (int k = 0; k < row_count; ++k)
      seg_rows[k] = rows[g.seg_top + k - band.top] + size_t{g.seg_left - band.left} * bpp;
    const uint32_t mcus = (g.seg_right - g.seg_left + 1) / g.mcu_width;
    if (Status s = encode_mcu_row(seg_rows, mcus, columns, row_count); s != st::ok) return fail(s);
    const bool tile_done = (g.seg_bottom + 1) % g.padded_tile_height == 0 &&
                           (g.seg_right + 1) % g.padded_tile_width == 0;
    if (tile_done)
      if (Status s = flush_bits(); s != st::ok) return fail(s);
    const SegmentStep next = advance_segment(g);
    if (next == SegmentStep::same_tile) continue;
    enc.tiles.byte_counts[enc.tile] = static_cast<uint32_t>(enc.window.tile_bytes);
    if (next == SegmentStep::next_tile) {
      ++enc.tile;
      if (enc.tile >= enc.tiles.offsets.size()) return fail(st::bad_file);
      enc.tiles.offsets[enc.tile] = static_cast<uint32_t>(enc.window.position());
      if (Status s = start_tile(); s != st::ok) return fail(s);
      continue;
    }
    if (Status s = write_trailer(); s != st::ok) return fail(s);
    if (Status s = enc.window.flush(); s != st::ok) return fail(s);
    enc.started = false;
    band = Rect{1, 0, 0, 0};
    return st::ok;
  }
  next_band(g);
  wanted_band(band);
  return st::ok;
}

Status encoder_abort() {
  if (!enc.started) return st::not_in_progress;
  enc.started = false;
  return st::ok;
}

void encoder_release() {
  free_tile_arrays(enc.tiles);
  enc.started = false;
}
