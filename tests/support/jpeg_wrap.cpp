#include "tests/support/jpeg_wrap.h"

#include <cstddef>

namespace {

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
