#include <algorithm>
#include <cstring>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/palette.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/pixels.h"
#include "imaging/formats/run_length.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_store.h"

namespace {

enum class PlaneLayout {
  packed,        // one plane of 1, 2, 4 or 8 bits per pixel
  bit_planes,    // 2 to 4 planes of 1 bit: plane k is bit k of the index
  colour_planes  // 3 or 4 planes of 8 bits: red, green, blue (and one more, dropped)
};

// What a header says the picture is, once it has been found usable.
struct PcxPicture {
  uint16_t width = 0, height = 0;
  uint16_t record_bits = 0;
  PlaneLayout layout = PlaneLayout::packed;
  uint32_t planes = 1;
  uint32_t plane_bytes = 0;  // bytes of one plane of a line in the file
  uint32_t pixel_bytes = 0;  // of those, the bytes that hold pixels
  uint32_t colours = 0;      // palette entries (0 for 24-bit pictures)
  bool trailer = false;      // the palette is the 256-colour one at the end
};

Status describe(const PcxHeader& h, PcxPicture& p) {
  if (h.x_max < h.x_min || h.y_max < h.y_min) return st::bad_file;
  const uint32_t width = uint32_t{h.x_max} - h.x_min + 1, height = uint32_t{h.y_max} - h.y_min + 1;
  if (width > 0xFFFF || height > 0xFFFF) return st::bad_file;
  p.width = static_cast<uint16_t>(width);
  p.height = static_cast<uint16_t>(height);
  const unsigned b = h.bits_per_plane, n = h.planes;
  p.planes = n;
  if (n == 1 && (b == 1 || b == 2 || b == 4 || b == 8)) {
    p.layout = PlaneLayout::packed;
    p.record_bits = static_cast<uint16_t>(b);
    p.colours = 1u << b;
  } else if (b == 1 && n >= 2 && n <= 4) {
    p.layout = PlaneLayout::bit_planes;
    p.record_bits = 4;
    p.colours = 1u << n;
  } else if (b == 8 && (n == 3 || n == 4)) {
    p.layout = PlaneLayout::colour_planes;
    p.record_bits = 24;
    p.colours = 0;
  } else {
    return st::bad_file;  // a plane layout PCX does not have
  }
  p.trailer = p.colours == 256;
  p.pixel_bytes = (width * b + 7) / 8;
  p.plane_bytes = h.bytes_per_line;
  if (p.plane_bytes < p.pixel_bytes) return st::bad_file;
  return st::ok;
}

// The most bytes that n coded bytes can decode to: every pair a run of 63.
uint64_t most_decoded(uint64_t n) {
  return n / 2 * kPcxLongestRun + n % 2;
}

// Reads the 256-colour palette at the end of the file into the record's palette.
Status read_trailer(platform::File& file, int64_t size, uint8_t* palette) {
  uint8_t trailer[kPcxTrailerSize];
  const int64_t at = size - static_cast<int64_t>(kPcxTrailerSize);
  if (file.seek(at) != at) return st::seek_failed;
  if (file.read(trailer, sizeof trailer) != sizeof trailer || trailer[0] != kPcxTrailerMark)
    return st::short_read;
  read_palette(trailer + 1, 256, kRgbPalette, palette);
  return st::ok;
}

void read_header_palette(const PcxHeader& h, uint32_t colours, uint8_t* palette) {
  read_palette(h.palette16, std::min<uint32_t>(colours, 16), kRgbPalette, palette);
  // Two colours that are the same would hide the picture: the second becomes the first's
  // complement.
  if (colours == 2 && std::memcmp(palette, palette + 3, 3) == 0)
    for (int c = 0; c < 3; ++c) palette[3 + c] = static_cast<uint8_t>(~palette[c]);
}

// One decoded line of all planes as a record line.
void to_record_line(const PcxPicture& p, const uint8_t* planes, uint8_t* indices, uint8_t* line) {
  switch (p.layout) {
    case PlaneLayout::packed:
      std::memcpy(line, planes, p.pixel_bytes);
      return;
    case PlaneLayout::bit_planes:
      for (uint32_t x = 0; x < p.width; ++x) {
        unsigned index = 0;
        for (uint32_t k = 0; k < p.planes; ++k)
          index |= ((planes[k * p.plane_bytes + x / 8] >> (7 - x % 8)) & 1u) << k;
        indices[x] = static_cast<uint8_t>(index);
      }
      pack_indices(indices, p.width, 4, line);
      return;
    case PlaneLayout::colour_planes:
      for (uint32_t x = 0; x < p.width; ++x) {
        line[3 * x] = planes[2 * p.plane_bytes + x];
        line[3 * x + 1] = planes[p.plane_bytes + x];
        line[3 * x + 2] = planes[x];
      }
      return;
  }
}

// Decodes every line into the record's store, top line first.
Status load_lines(platform::File& file, uint64_t coded, const PcxPicture& p, ImageRecord& r,
                  DamageNote* damage) {
  const size_t row_bytes = size_t{p.plane_bytes} * p.planes;
  auto planes = try_make_unique<uint8_t[]>(row_bytes);
  auto indices = try_make_unique<uint8_t[]>(size_t{p.width} + 8);
  auto line = try_make_unique<uint8_t[]>(r.bytes_per_line);
  if (!planes || !indices || !line) return st::no_memory;
  if (file.seek(kPcxHeaderSize) != static_cast<int64_t>(kPcxHeaderSize)) return st::seek_failed;
  PcxRunDecoder decoder;
  decoder.start(file, coded);
  for (int32_t y = 0; y < p.height; ++y) {
    size_t got = decoder.decode(planes.get(), row_bytes);
    if (got < row_bytes) {
      std::memset(planes.get() + got, 0, row_bytes - got);
      if (damage) damage->note(kPcxDataEndsEarly);
    }
    to_record_line(p, planes.get(), indices.get(), line.get());
    SQZ_TRY(write_image_line(r, line.get(), y, r.bytes_per_line));
  }
  return st::ok;
}

// The header, the picture it describes and its palette, the file's position left behind the
// header or the palette; coded gets the coded bytes behind the header.
Status read_start(platform::File& file, PcxPicture& p, uint64_t& coded, uint8_t* palette) {
  uint8_t raw[kPcxHeaderSize];
  if (file.read(raw, sizeof raw) != sizeof raw || raw[0] != 0x0A) return st::bad_file;
  PcxHeader h;
  parse_pcx_header(raw, h);
  SQZ_TRY(describe(h, p));

  const int64_t size = std::max<int64_t>(file.length(), 0);
  const int64_t tail = p.trailer ? static_cast<int64_t>(kPcxTrailerSize) : 0;
  if (size < static_cast<int64_t>(kPcxHeaderSize) + tail) return st::short_read;
  coded = static_cast<uint64_t>(size - static_cast<int64_t>(kPcxHeaderSize) - tail);
  // A picture that the coded data could not hold even as runs of 63 is refused before it is
  // given any storage.
  if (uint64_t{p.plane_bytes} * p.planes * p.height > most_decoded(coded)) return st::short_read;

  std::memset(palette, 0, 768);
  if (p.trailer) return read_trailer(file, size, palette);
  if (p.colours > 0) read_header_palette(h, p.colours, palette);
  return st::ok;
}

}  // namespace

void parse_pcx_header(const uint8_t* b, PcxHeader& h) {
  h.manufacturer = b[0];
  h.version = b[1];
  h.encoding = b[2];
  h.bits_per_plane = b[3];
  h.x_min = get_le16(b + 4);
  h.y_min = get_le16(b + 6);
  h.x_max = get_le16(b + 8);
  h.y_max = get_le16(b + 10);
  h.h_resolution = get_le16(b + 12);
  h.v_resolution = get_le16(b + 14);
  std::memcpy(h.palette16, b + 16, sizeof h.palette16);
  h.reserved = b[64];
  h.planes = b[65];
  h.bytes_per_line = get_le16(b + 66);
  h.palette_info = get_le16(b + 68);
}

Status read_pcx(const std::string& path, ImageRecord& r, int mode, uint16_t preference, int16_t x,
                int16_t y, MemoryServices& services, DamageNote* damage,
                const platform::File* open) {
  platform::File file;
  SQZ_TRY(open_reader_source(path, r, file, open));
  PcxPicture p;
  uint64_t coded = 0;
  uint8_t palette[768] = {};
  SQZ_TRY(read_start(file, p, coded, palette));
  const int64_t size = std::max<int64_t>(file.length(), 0);

  RecordSetup setup{.width = p.width,
                    .height = p.height,
                    .bits = p.record_bits,
                    .x = x,
                    .y = y,
                    .format = format_id::pcx,
                    .orientation = 2,  // line 0 is the top line
                    .colour_order = 1,
                    .palette_count = static_cast<uint16_t>(p.colours),
                    .palette = palette,
                    .source_size = static_cast<uint64_t>(size)};
  set_up_record(r, setup, path);
  if (!(mode & kLoadLines)) return st::ok;
  const bool allocated_here = !holds_store(r);
  if (allocated_here) SQZ_TRY(allocate_image_store(r, preference, services));
  Status s = load_lines(file, coded, p, r, damage);
  if (s != st::ok && allocated_here) free_image_store(r);
  return s;
}

Status open_pcx_for_compression(const std::string& path, ImageRecord& record, uint16_t preference,
                                MemoryServices& services, DamageNote* damage,
                                const platform::File* open) {
  SQZ_TRY(read_pcx(path, record, kLoadLines, preference, 0, 0, services, damage, open));
  if (record.bits_per_pixel < 8) {
    free_image_store(record);
    return st::too_few_bits;
  }
  return st::ok;
}

Status read_pcx_layout(platform::File& file, PcxLayout& layout, uint8_t* palette) {
  PcxPicture p;
  uint64_t coded = 0;
  SQZ_TRY(read_start(file, p, coded, palette));
  layout = PcxLayout{.width = p.width,
                     .height = p.height,
                     .record_bits = p.record_bits,
                     .colour_planes = p.layout == PlaneLayout::colour_planes,
                     .planes = p.planes,
                     .plane_bytes = p.plane_bytes,
                     .colours = p.colours,
                     .coded = coded};
  return st::ok;
}
