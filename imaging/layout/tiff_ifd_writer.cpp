#include "imaging/layout/tiff_ifd_writer.h"

#include <algorithm>
#include <utility>

#include "imaging/base/byte_order.h"

namespace {

constexpr uint32_t kEntryBytes = 12;

// Puts the values of one entry, in the file's (little-endian) order.
void put_values(uint8_t* out, uint16_t type, const std::vector<uint32_t>& values) {
  const uint32_t size = type == tiff_type::short16 ? 2 : 4;  // a RATIONAL is two LONGs
  for (size_t i = 0; i < values.size(); ++i) {
    if (size == 2) {
      put_le16(out + 2 * i, static_cast<uint16_t>(values[i]));
    } else {
      put_le32(out + 4 * i, values[i]);
    }
  }
}

// The value field of an entry whose values fit into it, as the little-endian 32-bit number whose
// bytes they are: one LONG, or one or two SHORTs.
uint32_t inline_field(uint16_t type, const std::vector<uint32_t>& values) {
  if (values.empty()) return 0;
  if (type != tiff_type::short16) return values[0];
  const uint32_t second = values.size() > 1 ? values[1] & 0xFFFF : 0;
  return (values[0] & 0xFFFF) | second << 16;
}

}  // namespace

void put_tiff_entry(uint8_t* out, uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
  put_le16(out, tag);
  put_le16(out + 2, type);
  put_le32(out + 4, count);
  put_le32(out + 8, field);  // a single SHORT lands in the first two bytes, little-endian
}

uint32_t TiffIfdWriter::Entry::count() const {
  const size_t n = type == tiff_type::rational ? values.size() / 2 : values.size();
  return static_cast<uint32_t>(n);
}

uint32_t TiffIfdWriter::Entry::bytes() const {
  return count() * tiff_type_bytes(type);
}

TiffIfdWriter::Entry* TiffIfdWriter::find(uint16_t tag) {
  for (Entry& e : entries_)
    if (e.listed && e.tag == tag) return &e;
  return nullptr;
}

void TiffIfdWriter::add_unlisted(uint16_t type, std::vector<uint32_t> values) {
  entries_.push_back(Entry{0, type, std::move(values), false});
}

uint32_t TiffIfdWriter::listed() const {
  return static_cast<uint32_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.listed; }));
}

void TiffIfdWriter::add(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
  if (Entry* e = find(tag)) {
    e->type = type;
    e->values = std::move(values);
    return;
  }
  entries_.push_back(Entry{tag, type, std::move(values)});
}

bool TiffIfdWriter::set(uint16_t tag, std::vector<uint32_t> values) {
  Entry* e = find(tag);
  if (!e || e->values.size() != values.size()) return false;
  e->values = std::move(values);
  return true;
}

uint32_t TiffIfdWriter::size() const {
  uint32_t n = 2 + kEntryBytes * listed() + 4;
  for (const Entry& e : entries_)
    if (e.bytes() > 4 || !e.listed) n += e.bytes();
  return n;
}

std::vector<uint8_t> TiffIfdWriter::put(uint32_t at) const {
  std::vector<uint8_t> out(size(), 0);
  put_le16(out.data(), static_cast<uint16_t>(listed()));
  // The value area, in the order the entries were added.
  std::vector<uint32_t> field(entries_.size(), 0);
  uint32_t area = 2 + kEntryBytes * listed() + 4;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.bytes() <= 4 && e.listed) {
      field[i] = inline_field(e.type, e.values);
      continue;
    }
    put_values(out.data() + area, e.type, e.values);
    field[i] = at + area;
    area += e.bytes();
  }
  // The entries, in ascending tag order.
  std::vector<size_t> order;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].listed) order.push_back(i);
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return entries_[a].tag < entries_[b].tag; });
  uint8_t* entry = out.data() + 2;
  for (size_t i : order) {
    const Entry& e = entries_[i];
    put_tiff_entry(entry, e.tag, e.type, e.count(), field[i]);
    entry += kEntryBytes;
  }
  return out;  // the next directory offset stays 0
}
