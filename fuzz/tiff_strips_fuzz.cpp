// The TIFF strip decoders on arbitrary strips: the first bytes choose the layout, the rest is the
// strip; every accepted layout's rows are decoded and turned into record lines.
#include <algorithm>
#include <vector>

#include "imaging/formats/palette.h"
#include "imaging/formats/tiff_strips.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static constexpr uint16_t kCompressions[] = {tiff_compression::none, tiff_compression::lzw,
                                               tiff_compression::packbits, 7};
  static constexpr uint16_t kBits[] = {1, 2, 4, 8, 16, 12};
  TiffStripFormat f;
  f.width = 1 + (data[0] | (data[1] & 3) << 8);  // up to 1024 pixels
  f.samples = 1 + data[2] % 5;
  f.bits_per_sample = kBits[data[3] % 6];
  f.photometric = data[4] % 5;
  f.compression = kCompressions[data[5] % 4];
  f.predictor = 1 + data[6] % 3;
  f.big_endian = (data[7] & 1) != 0;
  const uint32_t rows = 1 + (data[7] >> 1) % 64;
  data += 8;
  size -= 8;
  // The colour tables of every picture.
  uint8_t palette[768];
  static_cast<void>(tiff_grey_palette(f.photometric, tiff_record_bits(f), palette));
  static_cast<void>(
      tiff_colour_map_to_palette(data, static_cast<uint32_t>(size / 6), f.big_endian, palette));
  if (check_tiff_strip_format(f) != st::ok) return 0;
  const size_t row_bytes = tiff_row_bytes(f);
  std::vector<uint8_t> strip(rows * row_bytes);
  size_t produced = 0;
  DamageNote damage;
  static_cast<void>(decode_tiff_strip(f, data, size, strip.data(), strip.size(), produced,
                                      &damage));  // damaged strips still give their rows
  if (produced > strip.size()) __builtin_trap();
  std::vector<uint8_t> line((f.width * tiff_record_bits(f) + 7) / 8);
  for (size_t at = 0; at + row_bytes <= produced; at += row_bytes)
    tiff_row_to_record(f, strip.data() + at, line.data());
  return 0;
}
