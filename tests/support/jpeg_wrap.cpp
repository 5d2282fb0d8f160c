/*
 * Builds a baseline JPEG around entropy-coded data, with a quantization table and two Huffman
 * tables for each component. wrap_in_jfif does the writing; the two converters collect size,
 * sampling and tables from their own format and pass them in WrapTables. That struct holds bare
 * pointers, so what they point to must live until wrap_in_jfif has copied it.
 */
#include "tests/support/jpeg_wrap.h"

#include <cstddef>
#include <map>
#include <utility>

#include "imaging/base/byte_order.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"

namespace {

// The length, high byte first, counts its own two bytes but not the marker: a 65-byte body is
// written with length 67.
void segment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
  size_t n = body.size() + 2;
  out.insert(out.end(), {0xFF, marker, uint8_t(n >> 8), uint8_t(n)});
  out.insert(out.end(), body.begin(), body.end());
}

int symbols(const uint8_t* t) {
  int n = 0;
  for (int i = 0; i < 16; ++i) n += t[i];
  return n;
}

}  // namespace

std::vector<uint8_t> wrap_in_jfif(const std::vector<uint8_t>& coded, uint16_t width,
                                  uint16_t height, int n, int h0, int v0, const WrapTables& t) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  for (int c = 0; c < n; ++c) {
    std::vector<uint8_t> dqt = {uint8_t(c)};
    dqt.insert(dqt.end(), t.quant[c], t.quant[c] + 64);
    segment(out, 0xDB, dqt);
    for (int cls = 0; cls < 2; ++cls) {
      const uint8_t* table = cls ? t.ac[c] : t.dc[c];
      // The high four bits hold the class and the low four the table number, so the AC table of
      // component 1 is 0x11.
      std::vector<uint8_t> dht = {uint8_t(cls * 16 + c)};
      dht.insert(dht.end(), table, table + 16 + symbols(table));
      segment(out, 0xC4, dht);
    }
  }
  std::vector<uint8_t> sof = {
      8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), uint8_t(n)};
  for (int c = 0; c < n; ++c)
    sof.insert(sof.end(), {uint8_t(c + 1), uint8_t(c == 0 ? h0 * 16 + v0 : 0x11), uint8_t(c)});
  segment(out, 0xC0, sof);
  std::vector<uint8_t> sos = {uint8_t(n)};
  for (int c = 0; c < n; ++c) {
    sos.push_back(uint8_t(c + 1));
    sos.push_back(uint8_t(c * 16 + c));
  }
  for (uint8_t b : {0, 63, 0}) sos.push_back(b);
  segment(out, 0xDA, sos);
  out.insert(out.end(), coded.begin(), coded.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

std::vector<uint8_t> zunt_as_jfif(const std::vector<uint8_t>& z) {
  uint8_t flags = z[6];
  // Bit 0x10 wins over 0x20: it gives 2x2 sampling, 0x20 alone 1x1, and neither 2x1.
  int h0 = (flags & 0x10) ? 2 : (flags & 0x20) ? 1 : 2, v0 = (flags & 0x10) ? 2 : 1;
  int n = (flags & 0x40) ? 1 : 3;
  size_t start = z[5] == 1 ? 24 + 768 : 24;
  std::vector<uint8_t> coded;
  // The sum wraps modulo 256, so a stored 0xCA becomes 0xFF.
  for (size_t i = start; i < z.size(); ++i) coded.push_back(uint8_t(z[i] + 0x35));
  uint8_t luma[64], chroma[64];
  if (scale_table(kLuminanceQuant, int16_t(get_le16(&z[22])), luma) != st::ok ||
      scale_table(kChrominanceQuant, int16_t(get_le16(&z[22])), chroma) != st::ok)
    return {};  // a quality no file of ours holds: nothing djpeg could decode
  WrapTables t = {{luma, chroma, chroma},
                  {kDcLuminance, kDcChrominance, kDcChrominance},
                  {kAcLuminance, kAcChrominance, kAcChrominance}};
  return wrap_in_jfif(coded, get_le16(&z[16]), get_le16(&z[18]), n, h0, v0, t);
}

std::vector<uint8_t> jtif_as_jfif(const std::vector<uint8_t>& f) {
  std::map<uint16_t, std::pair<uint32_t, uint32_t>> tags;  // tag -> count, value
  uint16_t n = get_le16(&f[8]);
  for (uint16_t i = 0; i < n; ++i) {
    // Entries are 12 bytes each, after the two-byte count at offset 8; entry 1 starts at 22.
    const uint8_t* e = &f[10 + 12 * i];
    tags[get_le16(e)] = {get_le32(e + 4), get_le32(e + 8)};
  }
  int comps = int(tags[277].second & 0xFFFF);
  // The values of tags 324 and 325 are used as offsets of arrays, and the first element of each
  // describes the first tile.
  uint32_t tile_offset = get_le32(&f[tags[324].second]),
           tile_count = get_le32(&f[tags[325].second]);
  std::vector<uint8_t> coded(f.begin() + tile_offset, f.begin() + tile_offset + tile_count);
  WrapTables t{};
  for (int c = 0; c < comps; ++c) {
    t.quant[c] = &f[get_le32(&f[tags[519].second + 4 * c])];
    t.dc[c] = &f[get_le32(&f[tags[520].second + 4 * c])];
    t.ac[c] = &f[get_le32(&f[tags[521].second + 4 * c])];
  }
  // The low half is horizontal and the high half vertical: 0x10002 means 2x1. Without tag 530 the
  // sampling is 1x1.
  uint32_t sub = tags.count(530) ? tags[530].second : 0x10001;
  return wrap_in_jfif(coded, uint16_t(tags[256].second), uint16_t(tags[257].second), comps,
                      int(sub & 0xFFFF), int(sub >> 16), t);
}

// Hops from segment to segment by their lengths, starting behind the two-byte start marker, so 0
// can only mean not found. The match is tested before the stop at 0xDA, which lets a search for
// 0xDA itself succeed.
size_t find_segment(const std::vector<uint8_t>& b, uint8_t marker) {
  size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    if (b[at + 1] == marker) return at;
    if (b[at + 1] == 0xDA) break;
    at += 2 + get_be16(&b[at + 2]);
  }
  return 0;
}
