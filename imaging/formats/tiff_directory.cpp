#include "imaging/formats/tiff_directory.h"

#include <algorithm>

#include "imaging/base/byte_order.h"
#include "imaging/formats/tiff_tags.h"

namespace {

struct Reader {
  platform::File& file;
  bool big_endian;

  uint16_t u16(const uint8_t* p) const { return big_endian ? get_be16(p) : get_le16(p); }
  uint32_t u32(const uint8_t* p) const { return big_endian ? get_be32(p) : get_le32(p); }
};

// Reads a strip table of count values of 2 or 4 bytes at offset, ended by a 0 entry. The count
// is bounded by what the file can hold.
bool read_strip_table(const Reader& r, uint32_t count, uint32_t value, int value_size,
                      std::vector<uint32_t>& table) {
  table.clear();
  if (count == 1) {
    table = {value, 0};
    return true;
  }
  int64_t length = r.file.length();
  uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(value_size);
  if (length < 0 || value > static_cast<uint64_t>(length) ||
      bytes > static_cast<uint64_t>(length) - value)
    return false;
  if (r.file.seek(value) != static_cast<int64_t>(value)) return false;
  std::vector<uint8_t> raw(bytes);
  if (r.file.read(raw.data(), raw.size()) != raw.size()) return false;
  table.resize(static_cast<size_t>(count) + 1);
  for (uint32_t i = 0; i < count; ++i)
    table[i] = value_size == 2 ? r.u16(&raw[2 * i]) : r.u32(&raw[4 * size_t{i}]);
  table[count] = 0;
  return true;
}

uint32_t saturate32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
}

}  // namespace

bool read_tiff_header(platform::File& file, TiffHeader& header) {
  uint8_t b[8];
  if (file.read(b, 8) != 8) return false;
  uint16_t mark = get_le16(b);
  if (mark == 0x4D4D)
    header.big_endian = true;
  else if (mark == 0x4949)
    header.big_endian = false;
  else
    return false;
  Reader r{file, header.big_endian};
  if (r.u16(b + 2) != 42) return false;
  header.first_directory = r.u32(b + 4);
  if (file.seek(header.first_directory) != static_cast<int64_t>(header.first_directory))
    return false;
  uint8_t count[2];
  if (file.read(count, 2) != 2) return false;
  header.entry_count = r.u16(count);
  return true;
}

bool walk_directory(platform::File& file, const TiffHeader& header, TiffDirectory& d) {
  d = TiffDirectory{};
  Reader r{file, header.big_endian};
  uint16_t bits_per_sample = 8;
  bool have_byte_counts = false;
  int64_t first_entry = file.tell();
  if (first_entry < 0) return false;

  for (uint32_t i = 0; i < header.entry_count; ++i) {
    int64_t at = first_entry + 12 * static_cast<int64_t>(i);
    uint8_t e[12];
    if (file.seek(at) != at || file.read(e, 12) != 12) return false;
    uint16_t tag = r.u16(e);
    uint16_t type = r.u16(e + 2);
    uint32_t count, value;
    int value_size;
    if (type == tiff_type::short16) {
      count = r.u32(e + 4) & 0xFFFF;
      bool offset_tag = tag == tiff_tag::strip_offsets || tag == tiff_tag::strip_byte_counts ||
                        tag == tiff_tag::colour_map;
      value = offset_tag ? r.u32(e + 8) : r.u16(e + 8);
      value_size = 2;
    } else if (type == tiff_type::long32 || type == tiff_type::rational) {
      count = r.u32(e + 4);
      value = r.u32(e + 8);
      value_size = 4;
    } else {
      continue;
    }

    switch (tag) {
      case tiff_tag::image_width:
        d.width = static_cast<uint16_t>(value);
        break;
      case tiff_tag::image_length:
        d.height = static_cast<uint16_t>(value);
        break;
      case tiff_tag::bits_per_sample:
        if (value == 1 || value == 4 || value == 8 || value == 24)
          bits_per_sample = static_cast<uint16_t>(value);
        d.samples_per_pixel = static_cast<uint16_t>(count);
        d.bits_per_pixel = static_cast<uint16_t>(count * bits_per_sample);
        break;
      case tiff_tag::samples_per_pixel:
        d.samples_per_pixel = static_cast<uint16_t>(value);
        d.bits_per_pixel = static_cast<uint16_t>(value * bits_per_sample);
        break;
      case tiff_tag::compression:
        d.compression = static_cast<uint16_t>(value);
        break;
      case tiff_tag::photometric_interpretation:
        d.photometric = static_cast<uint16_t>(value);
        break;
      case tiff_tag::rows_per_strip:
        d.rows_per_strip = static_cast<uint16_t>(value);
        break;
      case tiff_tag::predictor:
        d.predictor = static_cast<uint16_t>(value);
        break;
      case tiff_tag::strip_offsets:
      case tiff_tag::strip_byte_counts: {
        auto& table = tag == tiff_tag::strip_offsets ? d.strip_offsets : d.strip_byte_counts;
        if (!read_strip_table(r, count, value, value_size, table)) return false;
        d.strip_count = count;
        if (tag == tiff_tag::strip_byte_counts) have_byte_counts = true;
        break;
      }
      case tiff_tag::orientation:
        d.orientation = (value == 1 || value == 2 || value == 5 || value == 6) ? 0 : 2;
        break;
      case tiff_tag::colour_map:
        d.colour_map_offset = value;
        d.colour_map_count = static_cast<uint16_t>(count);
        d.colour_map_entries = static_cast<uint16_t>(count / 3);
        break;
      default:
        break;
    }
  }

  if (!have_byte_counts) {
    uint64_t pixels = uint64_t{d.width} * d.height;
    uint64_t bytes = d.bits_per_pixel == 24  ? pixels * 3
                     : d.bits_per_pixel == 1 ? (pixels + 7) / 8
                     : d.bits_per_pixel == 4 ? (pixels + 1) / 2
                                             : pixels;
    d.strip_byte_counts = {saturate32(bytes), 0};
    d.strip_count = 1;
  }
  return true;
}
