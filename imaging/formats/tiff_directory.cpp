#include "imaging/formats/tiff_directory.h"

#include <algorithm>

#include "imaging/base/byte_order.h"
#include "imaging/layout/tiff_tags.h"

namespace {

constexpr uint32_t kEntryBytes = 12;
// BitsPerSample values looked at; a pixel of more samples than this is refused for its depth.
constexpr uint32_t kBitsValues = 256;

uint16_t u16(bool big_endian, const uint8_t* p) {
  return big_endian ? get_be16(p) : get_le16(p);
}
uint32_t u32(bool big_endian, const uint8_t* p) {
  return big_endian ? get_be32(p) : get_le32(p);
}

// The bytes of count values of size bytes each of an entry: from its field when all of its values
// fit there, else from the file at the offset it gives. False when they do not lie inside the
// file.
bool value_bytes(platform::File& file, const TiffDirectory& d, const TiffEntry& e, uint32_t count,
                 uint32_t size, std::vector<uint8_t>& bytes) {
  const uint64_t n = uint64_t{count} * size;
  bytes.resize(static_cast<size_t>(n));
  if (uint64_t{e.count} * size <= 4) {
    std::copy(e.field, e.field + n, bytes.begin());
    return true;
  }
  const uint64_t offset = u32(d.big_endian, e.field);
  if (offset > d.file_size || n > d.file_size - offset) return false;
  const int64_t at = static_cast<int64_t>(offset);
  return file.seek(at) == at && file.read(bytes.data(), bytes.size()) == bytes.size();
}

// Whether all of an entry's values (of a type of fixed size) lie in its field or inside the file.
bool values_inside(const TiffDirectory& d, const TiffEntry& e) {
  const uint64_t n = uint64_t{e.count} * tiff_type_bytes(e.type);
  if (n <= 4) return true;
  const uint64_t offset = u32(d.big_endian, e.field);
  return offset <= d.file_size && n <= d.file_size - offset;
}

// Up to limit of the RATIONAL values of an entry, as numerator / denominator; a zero
// denominator leaves the value as it was.
bool read_rationals(platform::File& file, const TiffDirectory& d, const TiffEntry& e,
                    uint32_t limit, double* values) {
  if (e.type != tiff_type::rational) return true;  // another type: the default stays
  const uint32_t count = std::min(e.count, limit);
  std::vector<uint8_t> bytes;
  if (!value_bytes(file, d, e, count, 8, bytes)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t num = u32(d.big_endian, &bytes[8 * size_t{i}]);
    const uint32_t den = u32(d.big_endian, &bytes[8 * size_t{i} + 4]);
    if (den != 0) values[i] = static_cast<double>(num) / den;
  }
  return true;
}

// The first value of an entry of BYTE, SHORT or LONG; false when it cannot be read.
bool first_value(platform::File& file, const TiffDirectory& d, const TiffEntry& e,
                 uint32_t& value) {
  std::vector<uint32_t> values;
  if (!read_tiff_values(file, d, e, 1, values) || values.empty()) return false;
  value = values[0];
  return true;
}

uint16_t clamp16(uint64_t v) {
  return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF));
}

// BitsPerSample: the first value, whether the others differ, and the count as samples.
bool read_bits_per_sample(platform::File& file, TiffDirectory& d, const TiffEntry& e) {
  std::vector<uint32_t> bits;
  if (!read_tiff_values(file, d, e, kBitsValues, bits) || bits.empty()) return false;
  d.bits_per_sample = clamp16(bits[0]);
  d.mixed_bits = e.count > kBitsValues ||
                 std::any_of(bits.begin(), bits.end(), [&](uint32_t b) { return b != bits[0]; });
  d.samples_per_pixel = clamp16(e.count);
  return true;
}

// The tags whose first value is all the library uses.
bool scalar_tag(uint16_t tag) {
  switch (tag) {
    case tiff_tag::image_width:
    case tiff_tag::image_length:
    case tiff_tag::samples_per_pixel:
    case tiff_tag::compression:
    case tiff_tag::photometric_interpretation:
    case tiff_tag::planar_configuration:
    case tiff_tag::predictor:
    case tiff_tag::sample_format:
    case tiff_tag::rows_per_strip:
    case tiff_tag::orientation:
      return true;
    default:
      return false;
  }
}

void take_scalar(TiffDirectory& d, uint16_t tag, uint32_t v) {
  switch (tag) {
    case tiff_tag::image_width:
      d.width = v;
      break;
    case tiff_tag::image_length:
      d.height = v;
      break;
    case tiff_tag::samples_per_pixel:
      d.samples_per_pixel = clamp16(v);
      break;
    case tiff_tag::compression:
      d.compression = clamp16(v);
      break;
    case tiff_tag::photometric_interpretation:
      d.photometric = clamp16(v);
      break;
    case tiff_tag::planar_configuration:
      d.planar = clamp16(v);
      break;
    case tiff_tag::predictor:
      d.predictor = clamp16(v);
      break;
    case tiff_tag::sample_format:
      d.sample_format = clamp16(v);
      break;
    case tiff_tag::rows_per_strip:
      d.rows_per_strip = v;
      break;
    default:  // Orientation: row 0 at the bottom for the values 3, 4, 7 and 8
      d.orientation = (v == 3 || v == 4 || v == 7 || v == 8) ? 0 : 2;
      break;
  }
}

// Acts on one entry; false when a value it needs cannot be read.
bool take_entry(platform::File& file, TiffDirectory& d, const TiffEntry& e) {
  if (scalar_tag(e.tag)) {
    uint32_t v = 0;
    if (!first_value(file, d, e, v)) return false;
    take_scalar(d, e.tag, v);
    return true;
  }
  switch (e.tag) {
    case tiff_tag::bits_per_sample:
      return read_bits_per_sample(file, d, e);
    // Tables that their file could not hold are refused here, before any is read.
    case tiff_tag::strip_offsets:
      d.strip_offsets = e;
      return values_inside(d, e);
    case tiff_tag::strip_byte_counts:
      d.strip_byte_counts = e;
      return values_inside(d, e);
    case tiff_tag::colour_map:
      // A map past the end is the reader's short read, when it reads the map.
      d.colour_map = e;
      d.colour_map_inside = values_inside(d, e);
      return true;
    case tiff_tag::tile_width:
    case tiff_tag::tile_length:
    case tiff_tag::tile_offsets:
    case tiff_tag::tile_byte_counts:
      d.tiled = true;
      return true;
    case tiff_tag::ycbcr_coefficients:
      return read_rationals(file, d, e, 3, d.ycbcr_coefficients);
    case tiff_tag::reference_black_white:
      return read_rationals(file, d, e, 6, d.reference_black_white);
    case tiff_tag::ycbcr_subsampling: {
      std::vector<uint32_t> s;
      if (!read_tiff_values(file, d, e, 2, s)) return false;
      if (s.size() == 2) {
        d.subsample_h = static_cast<uint8_t>(std::min<uint32_t>(s[0], 255));
        d.subsample_v = static_cast<uint8_t>(std::min<uint32_t>(s[1], 255));
      }
      return true;
    }
    default:
      return true;  // a tag the library does not use
  }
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
  if (u16(header.big_endian, b + 2) != 42) return false;
  header.first_directory = u32(header.big_endian, b + 4);
  if (file.seek(header.first_directory) != static_cast<int64_t>(header.first_directory))
    return false;
  uint8_t count[2];
  if (file.read(count, 2) != 2) return false;
  header.entry_count = u16(header.big_endian, count);
  return true;
}

bool walk_directory(platform::File& file, const TiffHeader& header, TiffDirectory& d) {
  d = TiffDirectory{};
  d.big_endian = header.big_endian;
  const int64_t length = file.length();
  const int64_t first_entry = file.tell();
  if (length < 0 || first_entry < 0) return false;
  d.file_size = static_cast<uint64_t>(length);
  // The entries are read at once; a directory that runs past the end of the file is refused.
  const uint64_t bytes = uint64_t{header.entry_count} * kEntryBytes;
  if (static_cast<uint64_t>(first_entry) + bytes > d.file_size) return false;
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  if (file.read(raw.data(), raw.size()) != raw.size()) return false;

  bool have_samples = false;
  for (uint32_t i = 0; i < header.entry_count; ++i) {
    const uint8_t* p = &raw[size_t{i} * kEntryBytes];
    TiffEntry e;
    e.tag = u16(d.big_endian, p);
    e.type = u16(d.big_endian, p + 2);
    e.count = u32(d.big_endian, p + 4);
    std::copy(p + 8, p + 12, e.field);
    if (e.count == 0 || tiff_type_bytes(e.type) == 0) continue;
    const uint16_t samples_before = d.samples_per_pixel;
    if (!take_entry(file, d, e)) return false;
    // SamplesPerPixel, once given, stands over the count of BitsPerSample.
    if (e.tag == tiff_tag::samples_per_pixel) have_samples = true;
    if (e.tag == tiff_tag::bits_per_sample && have_samples) d.samples_per_pixel = samples_before;
  }
  d.bits_per_pixel = clamp16(uint64_t{d.samples_per_pixel} * d.bits_per_sample);
  return true;
}

uint32_t tiff_value_offset(const TiffDirectory& d, const TiffEntry& e) {
  return u32(d.big_endian, e.field);
}

bool read_tiff_values(platform::File& file, const TiffDirectory& d, const TiffEntry& e,
                      uint32_t limit, std::vector<uint32_t>& values) {
  values.clear();
  const uint32_t size =
      e.type == tiff_type::byte || e.type == tiff_type::short16 || e.type == tiff_type::long32
          ? tiff_type_bytes(e.type)
          : 0;
  if (size == 0) return false;
  const uint32_t count = std::min(e.count, limit);
  std::vector<uint8_t> bytes;
  if (!value_bytes(file, d, e, count, size, bytes)) return false;
  values.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = &bytes[size_t{i} * size];
    values[i] = size == 1 ? p[0] : size == 2 ? u16(d.big_endian, p) : u32(d.big_endian, p);
  }
  return true;
}
