#include "imaging/formats/tiff_strips.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/lzw.h"
#include "imaging/formats/run_length.h"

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

// YCbCr with 1 by 1 subsampling counts as ordinary three-sample rows.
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
  // The predictor is undone sample by sample across whole pixels, which neither packed bits nor
  // subsampled units allow.
  if (f.predictor == 2) return f.bits_per_sample >= 8 && !subsampled(f) ? st::ok : st::bad_file;
  return f.predictor == 1 ? st::ok : st::bad_file;
}

uint64_t tiff_row_bytes(const TiffStripFormat& f) {
  if (subsampled(f)) {
    // A unit holds h x v luma samples and two chroma samples. At 2 by 2, a width of 5 rounds up to
    // 3 units of 6 bytes, so 18 bytes cover two picture rows.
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
  // Other failures go on, so that rows decoded before the damage are still usable.
  if (s == st::no_memory || s == st::bad_tiff_compression) return s;
  const uint64_t row_bytes = tiff_row_bytes(f);
  if (f.predictor == 2 && row_bytes > 0) {
    // Whole rows only: 250 bytes in rows of 100 undo the rows at 0 and 100.
    for (size_t at = 0; at + row_bytes <= produced; at += row_bytes)
      undo_tiff_predictor(f, rows + at);
  }
  if (produced < rows_size && damage)
    damage->note(s == st::bad_file ? "TIFF strip data is corrupt" : "TIFF strip data ends early");
  return s;
}

// Each sample was stored as the difference from the same sample one pixel to the left, so the walk
// must go left to right over restored values. With one sample, 10, 5, 250 becomes 10, 15, 9, since
// sums wrap at 256.
void undo_tiff_predictor(const TiffStripFormat& f, uint8_t* row) {
  const size_t stride = f.samples;
  const size_t n = size_t{f.width} * f.samples;
  if (f.bits_per_sample == 8) {
    for (size_t i = stride; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
    return;
  }
  if (f.bits_per_sample != 16) return;
  // The sum carries from the low byte to the high one, so the file's byte order matters here.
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
  // Min-is-white samples stay uninverted here; tiff_grey_palette reverses the levels for these
  // depths instead.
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
    // Stopping at the colour samples drops an extra one, and stepping by whole samples keeps just
    // the high byte: 0x1234 becomes 0x12.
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
      // Each level lies mid-way in a band of 16: indices 0 and 15 give 8 and 248, or 247 and 7
      // when white is zero.
      level = white_is_zero ? 247 - 16 * i : 8 + 16 * i;
    } else if (record_bits == 8) {
      // The same for both grey kinds, because tiff_row_to_record has already inverted min-is-white
      // samples.
      level = i;
    } else {
      break;
    }
    palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(level);
    ++entries;
  }
  return entries;
}

// ---- YCbCr to RGB ----

namespace {

constexpr double kOne = 65536.0;  // 1.0 in the tables' fixed point
// Table values are kept within this many units of 1.0, so that the sum of three of them stays far
// inside 32 bits whatever a file's reference codes are.
constexpr double kLimit = 4096.0;

int32_t fixed(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::lround(std::clamp(v, -kLimit, kLimit) * kOne));
}

// A code on the scale from black (or zero) to white (or full scale) of its reference pair.
double scaled(int code, double black, double white, double full) {
  const double range = white - black;
  return (code - black) * full / (range != 0 ? range : 1);
}

uint8_t clamp_byte(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

YcbcrToRgb::YcbcrToRgb(const double coefficients[3], const double rbw[6]) {
  double lr = coefficients[0], lg = coefficients[1], lb = coefficients[2];
  if (!(lg > 0) || !std::isfinite(lr) || !std::isfinite(lb)) lr = 0.299, lg = 0.587, lb = 0.114;
  // R = Y + (2 - 2 LR) Cr; B = Y + (2 - 2 LB) Cb; G = (Y - LB B - LR R) / LG.
  const double cr_red = 2 - 2 * lr, cb_blue = 2 - 2 * lb;
  for (int c = 0; c < 256; ++c) {
    const double y = scaled(c, rbw[0], rbw[1], 255);
    const double cb = scaled(c, rbw[2], rbw[3], 127);
    const double cr = scaled(c, rbw[4], rbw[5], 127);
    // The half that rounds the sum is in y_.
    y_[c] = fixed(y) + (1 << 15);
    r_cr_[c] = fixed(cr_red * cr);
    b_cb_[c] = fixed(cb_blue * cb);
    g_cb_[c] = fixed(-lb * cb_blue * cb / lg);
    g_cr_[c] = fixed(-lr * cr_red * cr / lg);
  }
}

void YcbcrToRgb::pixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb) const {
  const int32_t luma = y_[y];
  rgb[0] = clamp_byte((luma + r_cr_[cr]) >> 16);
  rgb[1] = clamp_byte((luma + g_cb_[cb] + g_cr_[cr]) >> 16);
  rgb[2] = clamp_byte((luma + b_cb_[cb]) >> 16);
}

void YcbcrToRgb::unit_row(const uint8_t* units, uint32_t width, unsigned h, unsigned v,
                          uint8_t* const* lines, unsigned rows) const {
  const unsigned luma = h * v;
  for (uint32_t x0 = 0; x0 < width; x0 += h, units += luma + 2) {
    const uint8_t cb = units[luma], cr = units[luma + 1];
    for (unsigned k = 0; k < v && k < rows; ++k)
      for (unsigned j = 0; j < h && x0 + j < width; ++j)
        pixel(units[k * h + j], cb, cr, lines[k] + 3 * size_t{x0 + j});
  }
}
