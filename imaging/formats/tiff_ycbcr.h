// YCbCr to RGB as TIFF 6.0 section 21 gives it, for the TIFF reader.
//
// In: the file's YCbCrCoefficients (the luma weights of red, green and blue) and
// ReferenceBlackWhite (the codes of black and white of Y, and of the zero and full scale of Cb and
// Cr; the directory walk supplies 0, 255, 128, 255, 128, 255 when the file gives none), and rows
// of data units: each unit h x v luma samples left to right, top to bottom, then Cb and Cr.
// Out: red, green, blue bytes, clamped to 0..255; units past the picture's right edge or bottom
// fill nothing. The constructor builds 16.16 fixed-point tables once per picture; each pixel then
// costs table lookups and additions. State: the tables only.
#pragma once

#include <cstdint>

class YcbcrToRgb {
 public:
  YcbcrToRgb(const double coefficients[3], const double reference_black_white[6]);

  // One pixel: red, green, blue into rgb.
  void pixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb) const;
  // One row of data units of h x v luma samples (h, v of 1, 2 or 4) across a picture width
  // pixels wide into the first rows of v record lines of red, green, blue; lines[k] for k at or
  // past rows (the picture's last rows) are not written.
  void unit_row(const uint8_t* units, uint32_t width, unsigned h, unsigned v, uint8_t* const* lines,
                unsigned rows) const;

 private:
  int32_t y_[256];     // Y scaled to 0..255
  int32_t r_cr_[256];  // the red part of Cr
  int32_t g_cb_[256];  // the green part of Cb
  int32_t g_cr_[256];  // the green part of Cr
  int32_t b_cb_[256];  // the blue part of Cb
};
