/*
 * Builds the JPEG headers that go ahead of the encoder's bytes, and the EOI marker behind them.
 * Each segment is gathered in memory, so its length can be filled in once the body is complete,
 * and then appended to the output window. The table maps are worked out before the first append,
 * so a refused table set writes nothing. The same maps then number the tables in DQT, DHT, SOF0
 * and SOS, which must agree.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/container/container.h"

namespace {

struct Segment {
  std::vector<uint8_t> bytes;
  explicit Segment(uint8_t marker) : bytes{0xFF, marker, 0, 0} {}
  void byte(int v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void word(int v) {
    byte(v >> 8);
    byte(v);
  }
  void append(const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
  Status write(OutputWindow& w) {
    // The length counts its own two bytes but not the marker: the 18-byte APP0 stores 16.
    put_be16(&bytes[2], static_cast<uint16_t>(bytes.size() - 2));
    return w.append(bytes.data(), bytes.size());
  }
};

// The negated test sends NaN to 0 with zero and negative values; the cap keeps the cast in range.
// 72.9 becomes 72.
uint16_t density(double v) {
  if (!(v > 0)) return 0;
  return v >= 65535 ? 65535 : static_cast<uint16_t>(v);
}

}  // namespace

Status write_jfif_headers(const CodecParams& p, int n, OutputWindow& w) {
  if (n != 1 && n != 3) return st::bad_colour_space;
  if (3 * n + 6 > 100 || n + 2 > 50) return st::bad_file;

  // The scaled tables are mapped again: two tables that scale to the same values share one
  // DQT entry.
  TableMap quant, dc, ac;
  SQZ_TRY(map_component_tables(kQuantClass, p.quant_tables, n, quant));
  SQZ_TRY(map_component_tables(kDcClass, p.dc_tables, n, dc));
  SQZ_TRY(map_component_tables(kAcClass, p.ac_tables, n, ac));
  if (dc.distinct > 2) return st::bad_dc_table;
  if (ac.distinct > 2) return st::bad_ac_table;
  const int* qmap = quant.map;
  const int* dcmap = dc.map;
  const int* acmap = ac.map;

  const uint8_t soi[2] = {0xFF, 0xD8};
  SQZ_TRY(w.append(soi, 2));

  Segment app0(0xE0);
  app0.append(reinterpret_cast<const uint8_t*>("JFIF"), 5);
  app0.byte(1), app0.byte(0);
  app0.byte(p.resolution_unit);
  app0.word(density(p.x_resolution)), app0.word(density(p.y_resolution));
  app0.byte(0), app0.byte(0);
  SQZ_TRY(app0.write(w));

  Segment com(0xFE);
  // Both stamps have the same length, so one sizeof serves either; it includes the zero byte.
  com.append(reinterpret_cast<const uint8_t*>(p.top_down ? kStampTopDown : kStampBottomUp),
             sizeof kStampBottomUp);
  SQZ_TRY(com.write(w));

  Segment dqt(0xDB);
  // Only a component that maps to itself writes its table, under its own index: a map of 0, 1, 1
  // writes tables 0 and 1.
  for (int c = 0; c < n; ++c)
    if (qmap[c] == c) {
      dqt.byte(c);
      dqt.append(p.quant_tables[c], 64);
    }
  SQZ_TRY(dqt.write(w));

  if (p.restart_interval != 0) {
    Segment dri(0xDD);
    dri.word(p.restart_interval);
    SQZ_TRY(dri.write(w));
  }

  Segment dht(0xC4);
  for (int cls = 0; cls < 2; ++cls)
    for (int c = 0; c < n; ++c) {
      const int* map = cls == 0 ? dcmap : acmap;
      if (map[c] != c) continue;
      const uint8_t* t = cls == 0 ? p.dc_tables[c] : p.ac_tables[c];
      int size = 0;
      // Checked at the encoder's start; the size is all that is wanted here.
      static_cast<void>(check_table(cls == 0 ? kDcClass : kAcClass, t, size));
      dht.byte(cls * 0x10 + c);
      dht.append(t, static_cast<size_t>(size));
    }
  SQZ_TRY(dht.write(w));

  Segment sof(0xC0);
  sof.byte(8);
  sof.word(p.height), sof.word(p.width);
  sof.byte(n);
  for (int c = 0; c < n; ++c) {
    sof.byte(c + 1);
    sof.byte(p.h_sampling[c] * 16 + p.v_sampling[c]);
    sof.byte(qmap[c]);
  }
  SQZ_TRY(sof.write(w));

  Segment sos(0xDA);
  sos.byte(n);
  for (int c = 0; c < n; ++c) {
    sos.byte(c + 1);
    sos.byte(dcmap[c] * 16 + acmap[c]);
  }
  // One sequential scan covers coefficients 0 to 63, without successive approximation.
  sos.byte(0), sos.byte(63), sos.byte(0);
  return sos.write(w);
}

Status write_jfif_trailer(OutputWindow& w) {
  const uint8_t eoi[2] = {0xFF, 0xD9};
  return w.append(eoi, 2);
}
