/*
 * Converts between the fields of a ZUNT header and its 24 bytes, and prepares a decode from such a
 * file. read_zunt_start reads the header and any palette in sequence, then fills the parameter
 * block, the container facts and the reader's settings. The stream carries no tables, so they come
 * from the standard ones, with the quantisers scaled by the header's quality.
 */
#include "imaging/codec/container/zunt.h"

#include <cstring>

#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/container/container.h"

namespace {

// A half-height file of 32767 rows passes, as it doubles to 65534; 32768 rows would give 65536 and
// are refused.
constexpr uint32_t kLargestHeight = 0xFFFF;

}  // namespace

void format_zunt_header(const ZuntHeader& z, uint8_t* h) {
  std::memset(h, 0, kZuntHeaderSize);
  std::memcpy(h, kZuntMagic, 4);
  h[zunt_field::id_length] = 0;
  h[zunt_field::palette_flag] = z.palette_flag;
  h[zunt_field::flags] = z.flags;
  // The map fields start at odd offsets (7 and 9), so they are stored bytewise instead of through
  // a 16-bit pointer.
  put_le16(h + zunt_field::map_origin, z.map_origin);
  put_le16(h + zunt_field::map_length, z.map_length);
  h[zunt_field::map_entry_size] = z.map_entry_bits;
  put_le16(h + zunt_field::x_origin, z.x_origin);
  put_le16(h + zunt_field::y_origin, z.y_origin);
  put_le16(h + zunt_field::width, z.width);
  put_le16(h + zunt_field::height, z.height);
  h[zunt_field::bits] = z.bits;
  h[zunt_field::descriptor] = z.descriptor;
  put_le16(h + zunt_field::quality, z.quality);
}

// The file must stand at the header's first byte. A failure can leave the outputs partly filled.
Status read_zunt_start(platform::File& file, FileReader& reader, CodecParams& p, ZuntTables& tables,
                       ContainerFacts& facts) {
  uint8_t raw[kZuntHeaderSize];
  if (file.read(raw, sizeof raw) != sizeof raw) return st::short_read;
  const ZuntHeader h = parse_zunt_header(raw);
  // Doubled, the rows of a half-height file must still fit the 16-bit height of every target.
  if (h.half_height() && 2u * h.height > kLargestHeight) return st::bad_file;
  facts.x_origin = h.x_origin;
  facts.y_origin = h.y_origin;
  facts.descriptor = h.descriptor;
  facts.top_down = h.top_down();
  if (h.has_palette()) {
    if (file.read(facts.palette, sizeof facts.palette) != sizeof facts.palette)
      return st::short_read;
    facts.has_palette = true;
  }
  // 24 without a palette, 792 with one.
  reader.stream_start = h.data_offset();
  facts.half_height = h.half_height();
  facts.components = h.components();
  p.h_sampling[0] = h.luma_h_sampling();
  p.v_sampling[0] = h.luma_v_sampling();
  p.width = h.width;
  // These are the coded rows, not doubled; facts.half_height carries that on.
  p.height = h.height;
  const int16_t q = static_cast<int16_t>(h.quality);
  if (scale_table(kLuminanceQuant, q, tables.luma) != st::ok) return st::bad_quality_value;
  // The same quality value passed for the luminance table.
  static_cast<void>(scale_table(kChrominanceQuant, q, tables.chroma));
  for (int k = 0; k < 3; ++k) {
    // The pointers lead into the caller's tables, which must outlive the use of p.
    p.quant_tables[k] = k == 0 ? tables.luma : tables.chroma;
    p.dc_tables[k] = k == 0 ? kDcLuminance : kDcChrominance;
    p.ac_tables[k] = k == 0 ? kAcLuminance : kAcChrominance;
  }
  p.container = kContainerBare;
  reader.unscramble = true;
  return st::ok;
}
