// TIFF strips: what a strip's bytes decode to, and how a decoded row becomes a record line.
//
// A strip holds rows of the file's layout one after another (samples per pixel x bits per
// sample bits per pixel, chunky, each row padded to a whole byte), stored uncompressed, as
// PackBits or as LZW (TIFF 6.0's, most significant bit first with early change, or the old
// style, least significant bit first, that a strip starting with the bytes 0x00 0x01 has), with
// horizontal differencing (predictor 2) on 8- and 16-bit samples.
//
// The reader accepts: grey (photometric 0 or 1) and palette (3) pictures of one sample of 1, 4
// or 8 bits (grey also 16) with at most one extra sample; RGB (2) of 3 samples of 8 or 16 bits
// with at most one extra. Records get 1, 4, 8 or 24 bits per pixel: 16-bit samples keep their
// high byte (in the file's byte order), the extra sample (alpha) is dropped, and 8-bit
// min-is-white grey is stored as grey levels (255 - value) with the rising ramp as its palette.
// Nothing here keeps state; the directory that gives the format is read elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"

namespace tiff_compression {
inline constexpr uint16_t none = 1;
inline constexpr uint16_t lzw = 5;
inline constexpr uint16_t packbits = 32773;
}  // namespace tiff_compression

namespace tiff_photometric {
inline constexpr uint16_t min_is_white = 0;
inline constexpr uint16_t min_is_black = 1;
inline constexpr uint16_t rgb = 2;
inline constexpr uint16_t palette = 3;
}  // namespace tiff_photometric

// What a picture's strips hold, as its directory says.
struct TiffStripFormat {
  uint32_t width = 0;
  uint16_t samples = 1;          // SamplesPerPixel
  uint16_t bits_per_sample = 8;  // BitsPerSample, the same for every sample
  uint16_t photometric = tiff_photometric::min_is_black;
  uint16_t compression = tiff_compression::none;
  uint16_t predictor = 1;
  bool big_endian = false;  // "MM"
};

// ok for a layout the reader takes; bad_tiff_compression for a compression other than none,
// PackBits and LZW; bad_file for any other layout (planar data is the directory's to refuse).
Status check_tiff_strip_format(const TiffStripFormat& format);
// Bytes of one row in the strips.
uint64_t tiff_row_bytes(const TiffStripFormat& format);
// Bits per pixel of the record the picture loads into: 1, 4, 8 or 24.
uint16_t tiff_record_bits(const TiffStripFormat& format);

// Decodes one strip's bytes into rows (rows_size bytes: the strip's rows x the row bytes) and
// undoes the predictor on every whole row. ok with produced = rows_size when the strip filled
// its rows; ok with fewer, noted as damage, when its data ends first; bad_file, with the bytes
// decoded before and a note, when its LZW data is corrupt. Bytes past the rows are dropped.
Status decode_tiff_strip(const TiffStripFormat& format, const uint8_t* data, size_t size,
                         uint8_t* rows, size_t rows_size, size_t& produced,
                         DamageNote* damage = nullptr);

// Undoes horizontal differencing on one row of 8- or 16-bit samples.
void undo_tiff_predictor(const TiffStripFormat& format, uint8_t* row);

// One decoded row (tiff_row_bytes) to one record line (width x record bits, red, green, blue for
// colour).
void tiff_row_to_record(const TiffStripFormat& format, const uint8_t* row, uint8_t* line);

// The palette of a grey picture of 1, 4 or 8 record bits: 1 bit: black and white in the order the
// photometric value gives; 4 bits: 16 levels 8, 24, ..., 248 (min-is-black) or 247, 231, ..., 7
// (min-is-white); 8 bits: the rising ramp 0 to 255 (min-is-white rows are stored inverted).
// Slots past the entries are black. Returns the entry count.
uint16_t tiff_grey_palette(uint16_t photometric, uint16_t record_bits, uint8_t* palette);
