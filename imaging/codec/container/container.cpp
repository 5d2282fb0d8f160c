#include "imaging/codec/container/container.h"

#include <cstring>

#include "imaging/base/byte_order.h"
#include "imaging/codec/common/quant_scaling.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/container/zunt.h"
#include "imaging/layout/jpeg_start.h"

namespace {

// The JFIF stamp of the compression program: the magic at offset 24 and byte 51 telling the rows'
// order; a file without the magic is a foreign one, whose rows run top row first.
constexpr size_t kJfifHeadRead = 1000;
constexpr size_t kStampMagicAt = 24;
constexpr size_t kStampOrderAt = 51;
constexpr uint32_t kLargestHeight = 0xFFFF;

Status read_zunt(platform::File& file, FileReader& reader, CodecParams& p, ZuntTables& tables,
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
  reader.stream_start = h.data_offset();
  facts.half_height = h.half_height();
  facts.components = h.components();
  p.h_sampling[0] = h.luma_h_sampling();
  p.v_sampling[0] = h.luma_v_sampling();
  p.width = h.width;
  p.height = h.height;
  const int16_t q = static_cast<int16_t>(h.quality);
  if (scale_table(kLuminanceQuant, q, tables.luma) != st::ok) return st::bad_quality_value;
  // The same quality value passed for the luminance table.
  static_cast<void>(scale_table(kChrominanceQuant, q, tables.chroma));
  for (int k = 0; k < 3; ++k) {
    p.quant_tables[k] = k == 0 ? tables.luma : tables.chroma;
    p.dc_tables[k] = k == 0 ? kDcLuminance : kDcChrominance;
    p.ac_tables[k] = k == 0 ? kAcLuminance : kAcChrominance;
  }
  p.container = kContainerBare;
  reader.unscramble = true;
  return st::ok;
}

// The stream starts at the first FF D8 FF of the first 1,000 bytes, or where the read left the
// file when there is none. An APP0 segment with a thumbnail size makes the first read stop at
// the segment's end.
void read_jfif(platform::File& file, FileReader& reader, CodecParams& p, ContainerFacts& facts) {
  uint8_t head[kJfifHeadRead] = {};
  const size_t n = file.read(head, sizeof head);
  facts.top_down = head[kStampOrderAt] == '1' ||
                   std::memcmp(head + kStampMagicAt, kZuntMagic, sizeof kZuntMagic) != 0;
  int64_t start = static_cast<int64_t>(n);
  if (const int soi = find_jpeg_start(head, n); soi >= 0) {
    const size_t i = static_cast<size_t>(soi);
    start = soi;
    if (i + 19 < n && head[i + 3] == 0xE0 && head[i + 18] && head[i + 19])
      reader.header_only = get_be16(head + i + 4) + 4u;
  }
  reader.stream_start = start;
  p.container = kContainerJfif;
}

}  // namespace

Status read_container(int16_t container, platform::File& file, FileReader& reader,
                      CodecParams& params, ZuntTables& tables, ContainerFacts& facts) {
  reader.file = &file;
  if (container == kContainerBare) {
    SQZ_TRY(read_zunt(file, reader, params, tables, facts));
  } else if (container == kContainerJfif) {
    read_jfif(file, reader, params, facts);
  } else {
    params.container = kContainerTiff;
  }
  if (file.seek(reader.stream_start) != reader.stream_start) return st::short_read;
  return st::ok;
}

ZuntCoding zunt_coding(const CodecParams& params, const ZuntTables& tables,
                       const ContainerFacts& facts) {
  ZuntCoding c;
  c.width = params.width;
  c.height = params.height;
  c.components = facts.components;
  c.h0 = params.h_sampling[0];
  c.v0 = params.v_sampling[0];
  c.luma_dc_step = tables.luma[0];
  c.chroma_dc_step = tables.chroma[0];
  return c;
}
