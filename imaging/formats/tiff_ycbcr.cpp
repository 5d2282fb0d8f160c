#include "imaging/formats/tiff_ycbcr.h"

#include <algorithm>
#include <cmath>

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
