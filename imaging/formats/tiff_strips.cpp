#include "imaging/formats/tiff_strips.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/lzw.h"
#include "imaging/formats/packbits.h"

namespace {

bool grey(const TiffStripFormat& f) {
  return f.photometric == tiff_photometric::min_is_white ||
         f.photometric == tiff_photometric::min_is_black;
}

// Samples of colour in a pixel; the further ones are extra samples, which the reader drops.
uint16_t colour_samples(const TiffStripFormat& f) {
  return f.photometric == tiff_photometric::rgb || f.photometric == tiff_photometric::ycbcr ? 3 : 1;
}

// Samples per pixel the reader takes, extra ones included.
constexpr uint16_t kMostSamples = 32;

bool subsampled(const TiffStripFormat& f) {
  return f.photometric == tiff_photometric::ycbcr && (f.subsample_h > 1 || f.subsample_v > 1);
}

bool subsampling_ok(unsigned n) {
  return n == 1 || n == 2 || n == 4;
}

bool layout_ok(const TiffStripFormat& f) {
  const uint16_t bits = f.bits_per_sample;
  if (f.photometric == tiff_photometric::ycbcr)
    return f.samples == 3 && bits == 8 && subsampling_ok(f.subsample_h) &&
           subsampling_ok(f.subsample_v) && f.subsample_v <= f.subsample_h;
  // Extra samples (alpha, or channels of no stated meaning) follow the colour ones; the reader
  // drops them.
  // A chunky row buffer holds every sample, so their number is kept to what pictures have.
  const uint16_t colours = colour_samples(f);
  if (f.samples < colours || f.samples > kMostSamples) return false;
  if (f.photometric == tiff_photometric::rgb) return bits == 8 || bits == 16;
  if (!grey(f) && f.photometric != tiff_photometric::palette) return false;
  if (f.samples > 1) return bits == 8 || (bits == 16 && grey(f));
  return bits == 1 || bits == 4 || bits == 8 || (bits == 16 && grey(f));
}

}  // namespace

Status check_tiff_strip_format(const TiffStripFormat& f) {
  if (f.compression != tiff_compression::none && f.compression != tiff_compression::lzw &&
      f.compression != tiff_compression::packbits)
    return st::bad_tiff_compression;
  if (!layout_ok(f)) return st::bad_file;
  if (f.predictor == 2) return f.bits_per_sample >= 8 && !subsampled(f) ? st::ok : st::bad_file;
  return f.predictor == 1 ? st::ok : st::bad_file;
}

uint64_t tiff_row_bytes(const TiffStripFormat& f) {
  if (subsampled(f)) {
    const uint64_t units = (uint64_t{f.width} + f.subsample_h - 1) / f.subsample_h;
    return units * (uint64_t{f.subsample_h} * f.subsample_v + 2);
  }
  return (uint64_t{f.width} * f.samples * f.bits_per_sample + 7) / 8;
}

uint32_t tiff_rows_per_coded_row(const TiffStripFormat& f) {
  return subsampled(f) ? f.subsample_v : 1;
}

uint16_t tiff_record_bits(const TiffStripFormat& f) {
  if (colour_samples(f) == 3) return 24;
  return f.bits_per_sample < 8 ? f.bits_per_sample : 8;
}

Status TiffStripDecoder::start(const TiffStripFormat& f) {
  compression_ = f.compression;
  first_bytes_ = true;
  ended_ = false;
  packbits_ = PackBitsDecoder{};
  if (compression_ == tiff_compression::lzw && !lzw_) {
    lzw_ = try_make_unique<LzwDecoder>();
    if (!lzw_) return st::no_memory;
  }
  return st::ok;
}

Status TiffStripDecoder::decode(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out,
                                size_t out_size, size_t& produced) {
  consumed = produced = 0;
  if (ended_) return st::ok;
  switch (compression_) {
    case tiff_compression::none:
      produced = consumed = std::min(in_size, out_size);
      std::memcpy(out, in, produced);
      return st::ok;
    case tiff_compression::packbits:
      produced = packbits_.decode(in, in_size, consumed, out, out_size);
      return st::ok;
    case tiff_compression::lzw:
      break;
    default:
      return st::bad_tiff_compression;
  }
  if (first_bytes_) {
    if (in_size == 0) return st::ok;
    first_bytes_ = false;
    // Old-style strips begin with a clear code packed least significant bit first.
    const bool old_style = in_size >= 2 && in[0] == 0 && (in[1] & 1) != 0;
    SQZ_TRY(lzw_->start(old_style ? kOldTiffLzw : kTiffLzw));
  }
  SQZ_TRY(lzw_->decode(in, in_size, consumed, out, out_size, produced));
  if (lzw_->ended()) ended_ = true;  // the end code ends the strip's data
  return st::ok;
}

Status decode_tiff_strip(const TiffStripFormat& f, const uint8_t* data, size_t size, uint8_t* rows,
                         size_t rows_size, size_t& produced, DamageNote* damage) {
  produced = 0;
  TiffStripDecoder decoder;
  SQZ_TRY(decoder.start(f));
  size_t used = 0;
  const Status s = decoder.decode(data, size, used, rows, rows_size, produced);
  if (s == st::no_memory || s == st::bad_tiff_compression) return s;
  const uint64_t row_bytes = tiff_row_bytes(f);
  if (f.predictor == 2 && row_bytes > 0) {
    for (size_t at = 0; at + row_bytes <= produced; at += row_bytes)
      undo_tiff_predictor(f, rows + at);
  }
  if (produced < rows_size && damage)
    damage->note(s == st::bad_file ? "TIFF strip data is corrupt" : "TIFF strip data ends early");
  return s;
}

void undo_tiff_predictor(const TiffStripFormat& f, uint8_t* row) {
  const size_t stride = f.samples;
  const size_t n = size_t{f.width} * f.samples;
  if (f.bits_per_sample == 8) {
    for (size_t i = stride; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
    return;
  }
  if (f.bits_per_sample != 16) return;
  auto get = f.big_endian ? get_be16 : get_le16;
  for (size_t i = stride; i < n; ++i) {
    const uint16_t v = static_cast<uint16_t>(get(row + 2 * i) + get(row + 2 * (i - stride)));
    if (f.big_endian) {
      put_be16(row + 2 * i, v);
    } else {
      put_le16(row + 2 * i, v);
    }
  }
}

void tiff_row_to_record(const TiffStripFormat& f, const uint8_t* row, uint8_t* line) {
  if (f.bits_per_sample < 8) {
    std::memcpy(line, row, tiff_row_bytes(f));
    return;
  }
  const size_t sample_bytes = f.bits_per_sample / 8;
  // The high byte of a 16-bit sample comes first in big-endian files, second in little-endian.
  const size_t high = sample_bytes == 2 && !f.big_endian ? 1 : 0;
  const size_t colours = colour_samples(f);
  const size_t pixel_bytes = sample_bytes * f.samples;
  const bool invert = f.photometric == tiff_photometric::min_is_white;
  for (size_t i = 0; i < f.width; ++i) {
    const uint8_t* p = row + i * pixel_bytes + high;
    for (size_t c = 0; c < colours; ++c) {
      const uint8_t v = p[c * sample_bytes];
      line[i * colours + c] = invert ? static_cast<uint8_t>(255 - v) : v;
    }
  }
}

uint16_t tiff_grey_palette(uint16_t photometric, uint16_t record_bits, uint8_t* palette) {
  std::memset(palette, 0, 768);
  const bool white_is_zero = photometric == tiff_photometric::min_is_white;
  uint16_t entries = 0;
  for (unsigned i = 0; i < 256; ++i) {
    unsigned level;
    if (record_bits == 1 && i < 2) {
      level = (i == 1) != white_is_zero ? 255 : 0;
    } else if (record_bits == 4 && i < 16) {
      level = white_is_zero ? 247 - 16 * i : 8 + 16 * i;
    } else if (record_bits == 8) {
      level = i;
    } else {
      break;
    }
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(level);
    ++entries;
  }
  return entries;
}
