// TIFF strips: what a strip's bytes decode to, and how a decoded row becomes a record line.
//
// A strip holds coded rows one after another, stored uncompressed, as PackBits or as LZW (TIFF
// 6.0's, most significant bit first with early change, or the old style, least significant bit
// first, that a strip starting with the bytes 0x00 0x01 has), with horizontal differencing
// (predictor 2) on 8- and 16-bit samples. A coded row is one picture row of the file's layout
// (samples per pixel x bits per sample bits a pixel, chunky, padded to a whole byte), or for
// subsampled YCbCr one row of data units: each unit h x v luma samples, then Cb and Cr, for a
// block of h pixels across and v rows down (the units of the last columns and rows stand partly
// outside the picture).
//
// The reader accepts: grey (photometric 0 or 1) and palette (3) pictures of one sample of 1, 4
// or 8 bits (grey also 16), or of 8 bits (grey also 16) with extra samples; RGB (2) of 3 samples
// of 8 or 16 bits, with or without extra samples; YCbCr (6) of 3 samples of 8 bits, subsampled
// 1, 2 or 4 across and down (v no more than h), without a predictor when subsampled. Records get
// 1, 4, 8 or 24 bits per pixel: 16-bit samples keep their high byte (in the file's byte order),
// the extra samples (alpha and others) are dropped, and 8-bit min-is-white grey is stored as grey
// levels (255 - value) with the rising ramp as its palette; YCbCr rows are turned into RGB by
// YcbcrToRgb (below). TiffStripDecoder keeps the state of one strip's decoding; the functions keep
// none. State: per decoder (one strip's LZW or PackBits state); per converter (its tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/formats/lzw.h"
#include "imaging/formats/run_length.h"
#include "imaging/layout/tiff_tags.h"

// What a picture's strips hold, as its directory says.
struct TiffStripFormat {
  uint32_t width = 0;
  uint16_t samples = 1;          // SamplesPerPixel
  uint16_t bits_per_sample = 8;  // BitsPerSample, the same for every sample
  uint16_t photometric = tiff_photometric::min_is_black;
  uint16_t compression = tiff_compression::none;
  uint16_t predictor = 1;
  bool big_endian = false;  // "MM"
  uint8_t subsample_h = 1;  // YCbCr: luma samples a data unit has across
  uint8_t subsample_v = 1;  // and down
};

// ok for a layout the reader takes; bad_tiff_compression for a compression other than none,
// PackBits and LZW; bad_file for any other layout (planar data is the directory's to refuse).
Status check_tiff_strip_format(const TiffStripFormat& format);
// Bytes of one coded row in the strips.
uint64_t tiff_row_bytes(const TiffStripFormat& format);
// Picture rows of one coded row: the vertical subsampling of YCbCr, else 1.
uint32_t tiff_rows_per_coded_row(const TiffStripFormat& format);
// Bits per pixel of the record the picture loads into: 1, 4, 8 or 24.
uint16_t tiff_record_bits(const TiffStripFormat& format);

// Decodes one strip's data as it arrives, a piece at a time, without undoing the predictor.
class TiffStripDecoder {
 public:
  // Starts a strip of the format (whose compression check_tiff_strip_format accepted);
  // no_memory when the LZW decoder cannot be had.
  Status start(const TiffStripFormat& format);
  // Decodes in[0, in_size), the strip's next bytes, into out[0, out_size): ok when out is full or
  // the input is used up (consumed and produced say which); bad_file when the LZW data is
  // corrupt, after which nothing more is decoded. An LZW end code ends the strip's data. The
  // first piece of data holds the strip's first two bytes (or all of a shorter strip): they tell
  // the old LZW from the new.
  Status decode(const uint8_t* in, size_t in_size, size_t& consumed, uint8_t* out, size_t out_size,
                size_t& produced);

 private:
  uint16_t compression_ = tiff_compression::none;
  bool first_bytes_ = true;  // the LZW flavour is chosen from the strip's first bytes
  bool ended_ = false;
  std::unique_ptr<LzwDecoder> lzw_;
  PackBitsDecoder packbits_;
};

// Decodes one strip's bytes into rows (rows_size bytes: the strip's coded rows x the row bytes)
// and undoes the predictor on every whole row. ok with produced = rows_size when the strip
// filled its rows; ok with fewer, noted as damage, when its data ends first; bad_file, with the
// bytes decoded before and a note, when its LZW data is corrupt. Bytes past the rows are dropped.
Status decode_tiff_strip(const TiffStripFormat& format, const uint8_t* data, size_t size,
                         uint8_t* rows, size_t rows_size, size_t& produced,
                         DamageNote* damage = nullptr);

// Undoes horizontal differencing on one row of 8- or 16-bit samples.
void undo_tiff_predictor(const TiffStripFormat& format, uint8_t* row);

// One decoded row (tiff_row_bytes) of a grey, palette or RGB picture to one record line (width x
// record bits, red, green, blue for colour).
void tiff_row_to_record(const TiffStripFormat& format, const uint8_t* row, uint8_t* line);

// The palette of a grey picture of 1, 4 or 8 record bits: 1 bit: black and white in the order the
// photometric value gives; 4 bits: 16 levels 8, 24, ..., 248 (min-is-black) or 247, 231, ..., 7
// (min-is-white); 8 bits: the rising ramp 0 to 255 (min-is-white rows are stored inverted).
// Slots past the entries are black. Returns the entry count.
uint16_t tiff_grey_palette(uint16_t photometric, uint16_t record_bits, uint8_t* palette);

// YCbCr to RGB as TIFF 6.0 section 21 gives it, for the TIFF reader.
//
// In: the file's YCbCrCoefficients (the luma weights of red, green and blue) and
// ReferenceBlackWhite (the codes of black and white of Y, and of the zero and full scale of Cb and
// Cr; the directory walk supplies 0, 255, 128, 255, 128, 255 when the file gives none), and rows
// of data units: each unit h x v luma samples left to right, top to bottom, then Cb and Cr.
// Out: red, green, blue bytes, clamped to 0..255; units past the picture's right edge or bottom
// fill nothing. The constructor builds 16.16 fixed-point tables once per picture; each pixel then
// costs table lookups and additions; a converter keeps its tables only.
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
