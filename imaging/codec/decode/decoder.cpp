#include "imaging/codec/decode/decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/codec/common/geometry.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/decode/idct.h"
#include "imaging/codec/decode/jtif_reader.h"

namespace {

// Reads bits of the entropy-coded data: byte stuffing is undone, a marker stops the data (the
// cursor stays on its code byte) and zero bits follow it, as they follow the end of the data.
struct BitReader {
  InputSource* in = nullptr;
  uint64_t bits = 0;  // left-aligned
  int count = 0;      // valid bits
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  bool marker_met = false;
  bool exhausted = false;
  bool pending_ff = false;  // a 0xFF ended the last run; its next byte decides

  bool next_run() {
    const uint8_t* data;
    uint32_t n;
    bool run_end;
    if (in->next_run(data, n, run_end) != st::ok || n == 0) {
      exhausted = true;
      return false;
    }
    p = data;
    end = data + n;
    return true;
  }
  bool byte(uint8_t& b) {
    if (p == end && !next_run()) return false;
    b = *p++;
    return true;
  }
  // The next data byte, or false at a marker or the end.
  bool data_byte(uint8_t& b) {
    if (marker_met || exhausted) return false;
    uint8_t v;
    if (pending_ff) {  // its stuffing zero is already passed
      pending_ff = false;
      b = 0xFF;
      return true;
    }
    if (!byte(v)) return false;
    if (v != 0xFF) {
      b = v;
      return true;
    }
    uint8_t next;
    if (!byte(next)) return false;
    if (next == 0) {
      b = 0xFF;
      return true;
    }
    --p;  // the cursor stays on the marker code
    marker_met = true;
    return false;
  }
  void fill() {
    // Eight bytes without a 0xFF go in as whole bytes at once.
    if (end - p >= 8 && !pending_ff && !marker_met) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t inverted = ~w;
      if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
        const int take = (64 - count) / 8;
        uint64_t incoming = __builtin_bswap64(w) >> count;
        const int kept = count + 8 * take;
        if (kept < 64) incoming &= ~(~0ull >> kept);
        bits |= incoming;
        count = kept;
        p += take;
        return;
      }
    }
    while (count <= 56) {
      uint8_t b = 0;
      if (p + 1 < end && p[0] != 0xFF && !pending_ff && !marker_met) {
        b = *p++;
      } else if (!data_byte(b)) {
        count = 64;  // zeros
        return;
      }
      bits |= uint64_t{b} << (56 - count);
      count += 8;
    }
  }
  inline uint32_t peek16() {
    if (count < 32) fill();
    return static_cast<uint32_t>(bits >> 48);
  }
  inline uint32_t window32() { return static_cast<uint32_t>(bits >> 32); }
  inline void consume(int n) {
    bits <<= n;
    count -= n;
  }
  void resynchronise() {
    marker_met = false;
    pending_ff = false;
    for (;;) {
      uint8_t b;
      if (p == end && !next_run()) break;
      if (*p != 0xFF) break;
      ++p;
      if (!byte(b)) break;
      if (b == 0) {
        pending_ff = true;
        break;
      }
      // A marker: pass over it too and look again.
    }
    bits = 0;
    count = 0;
    fill();
  }
};

struct Component {
  DequantTable dequant;
  std::vector<uint16_t> dc_lut, ac_lut;
};

struct DecoderState {
  bool started = false;
  CodecParams params;
  DecodeInfo info;
  Geometry geo;
  Conversion conv;
  ColourOutput out;
  int pixel_bytes = 3;
  int components = 3;  // decoded
  uint8_t quant_slot[4][64] = {};
  uint8_t dc_slot[2][28] = {};
  uint8_t ac_slot[2][178] = {};
  uint8_t tq[4] = {}, td[4] = {}, ta[4] = {};
  Component comp[4];
  int16_t prediction[4] = {};
  uint32_t mcu_in_scan = 0;
  TileArrays tiles;
  uint32_t tile = 0;
  InputSource input;
  BitReader reader;
  bool image_done = false;
  alignas(16) int16_t blocks[6][64] = {};
  uint8_t work[32 * 16 * 4] = {};
};

DecoderState dec;

void reset_predictions() {
  std::fill(std::begin(dec.prediction), std::end(dec.prediction), 0);
}

// ---- Entropy decoding ----

inline int extend(uint32_t v, int s) {
  return (v & (1u << (s - 1))) ? int(v) : int(v) - (1 << s) + 1;
}

inline int decode_symbol(BitReader& r, const std::vector<uint16_t>& lut, int lookahead, uint32_t& w,
                         int& length) {
  w = r.peek16();
  uint16_t e = lut[w >> (16 - lookahead)];
  if (e & 0x8000)
    e = lut[(size_t{1} << lookahead) + (e & 0x3FF) * (size_t{1} << (16 - lookahead)) +
            (w & ((1u << (16 - lookahead)) - 1))];
  length = e >> 8;
  return e & 0xFF;
}

inline int value_after(BitReader& r, uint32_t w, int length, int size) {
  int t = length + size;
  uint32_t v = t <= 16 ? (w >> (16 - t)) & ((1u << size) - 1)
                       : (r.window32() >> (32 - t)) & ((1u << size) - 1);
  r.consume(t);
  return extend(v, size);
}

// Decodes one block; each coefficient goes dequantised to its natural position.
void decode_block(BitReader& r, int16_t* c, int16_t& prediction, const Component& k) {
  std::memset(c, 0, 64 * sizeof(int16_t));
  uint32_t w;
  int length;
  int s = decode_symbol(r, k.dc_lut, 11, w, length);
  int diff = 0;
  if (s == 0 || s > 15) {  // sizes above 11 come only from corrupt tables
    r.consume(length);
  } else {
    diff = value_after(r, w, length, s);
  }
  prediction = static_cast<int16_t>(prediction + diff);
  if (prediction != 0) c[0] = dequantise(prediction, 0, k.dequant);
  for (int i = 1; i < 64;) {
    int rs = decode_symbol(r, k.ac_lut, 10, w, length);
    int run = rs >> 4, size = rs & 15;
    if (rs == 0) {
      r.consume(length);
      break;
    }
    if (size == 0) {
      r.consume(length);
      i += 16;
      continue;
    }
    int v = value_after(r, w, length, size);
    i += run;
    if (i > 63) break;  // a corrupt run: the block ends
    const int natural = kZigzag[i++];
    if (v != 0) c[natural] = dequantise(static_cast<int16_t>(v), natural, k.dequant);
  }
}

Status scan_start() {
  BitReader& r = dec.reader;
  r = BitReader{};
  r.in = &dec.input;
  const uint8_t* data;
  uint32_t n;
  bool end;
  if (Status s = dec.input.next_run(data, n, end); s != st::ok) return s;
  if (end && n < 4) return st::scan_start_short;
  r.p = data;
  r.end = data + n;
  r.resynchronise();
  reset_predictions();
  dec.mcu_in_scan = 0;
  if (dec.components == 1) std::memset(dec.blocks, 0, sizeof dec.blocks);
  return st::ok;
}

// Handles a restart marker before an MCU; false when the rest of the MCU row is to be skipped.
bool restart_check() {
  BitReader& r = dec.reader;
  const uint16_t interval = dec.params.restart_interval;
  bool at_point = interval != 0 && dec.mcu_in_scan != 0 && dec.mcu_in_scan % interval == 0;
  if (!r.marker_met || !(at_point || interval == 0)) return true;
  uint8_t code;
  r.marker_met = false;
  if (r.byte(code)) r.resynchronise();
  reset_predictions();
  return interval != 0;
}

// Decodes the MCUs of one segment (an MCU row piece) into the band rows.
void decode_segment(uint8_t* const* rows, const Rect& band) {
  Geometry& g = dec.geo;
  const ColourOutput& co = dec.out;
  const int bpp = dec.pixel_bytes;
  const uint32_t W = g.width, H = g.height;
  const int luma = co.luma_blocks;
  for (uint32_t x = g.seg_left; x <= g.seg_right; x += g.mcu_width) {
    if (!restart_check()) {
      dec.mcu_in_scan += (g.seg_right + 1 - x) / g.mcu_width;
      return;
    }
    int b = 0;
    for (int c = 0; c < dec.components; ++c) {
      int n = c == 0 ? luma : 1;
      for (int i = 0; i < n; ++i, ++b) {
        decode_block(dec.reader, dec.blocks[b], dec.prediction[c], dec.comp[c]);
        inverse_transform(dec.blocks[b]);
      }
    }
    ++dec.mcu_in_scan;
    // The visible part of the MCU within the image and the band.
    if (x >= W || g.seg_top >= H) continue;
    const int columns = static_cast<int>(std::min<uint32_t>(g.mcu_width, W - x));
    const uint32_t last = std::min<uint32_t>(H - 1, band.bottom);
    const int row_count = static_cast<int>(std::min<uint32_t>(g.mcu_height, last - g.seg_top + 1));
    uint8_t* dest[16];
    const size_t column_offset = size_t{x - band.left} * bpp;
    for (int k = 0; k < row_count; ++k) dest[k] = rows[g.seg_top + k - band.top] + column_offset;
    if (columns == g.mcu_width && row_count == g.mcu_height) {
      convert_mcu_out(co, &dec.blocks[0][0], dest, columns, row_count);
      continue;
    }
    uint8_t* work_rows[16];
    for (int k = 0; k < g.mcu_height; ++k)
      work_rows[k] = dec.work + static_cast<size_t>(k) * g.mcu_width * bpp;
    convert_mcu_out(co, &dec.blocks[0][0], work_rows, g.mcu_width, g.mcu_height);
    for (int k = 0; k < row_count; ++k) std::memcpy(dest[k], work_rows[k], size_t(columns) * bpp);
  }
}

Status next_tile() {
  ++dec.tile;
  if (dec.tile >= dec.tiles.offsets.size()) return st::bad_file;
  uint64_t run = dec.tiles.byte_counts[dec.tile];
  for (size_t i = dec.tile + 1; i < dec.tiles.offsets.size(); ++i) {
    if (uint64_t{dec.tiles.offsets[i - 1]} + dec.tiles.byte_counts[i - 1] != dec.tiles.offsets[i])
      break;
    run += dec.tiles.byte_counts[i];
  }
  dec.input.set_look_ahead(static_cast<uint32_t>(std::min<uint64_t>(run, 65535)));
  if (Status s = dec.input.position_at(dec.tiles.offsets[dec.tile]); s != st::ok) return s;
  dec.input.set_limit(dec.tiles.byte_counts[dec.tile]);
  return scan_start();
}

// ---- Marker parser ----

struct Parser {
  InputSource& in;
  int table_segments = 0;
  bool non_standard = false;
  bool jfif_seen = false;
  uint8_t marker[2] = {};
};

Status read_length(Parser& p, uint32_t& body) {
  uint8_t b[2];
  if (p.in.copy(b, 2) != st::ok) return st::bad_file;
  uint16_t length = get_be16(b);
  if (length < 2) return st::bad_file;
  body = length - 2u;
  return st::ok;
}

Status read_frame(Parser& p) {
  uint32_t L;
  if (Status s = read_length(p, L); s != st::ok) return s;
  if (L > 17 || L < 6) return st::bad_file;
  uint8_t b[17];
  if (p.in.copy(b, L) != st::ok) return st::bad_file;
  CodecParams& c = dec.params;
  c.height = get_be16(b + 1);
  c.width = get_be16(b + 3);
  int nf = b[5];
  if ((nf != 1 && nf != 3) || L < 6u + 3u * nf) return st::bad_file;
  for (int k = 0; k < nf; ++k) {
    c.h_sampling[k] = b[6 + 3 * k + 1] >> 4;
    c.v_sampling[k] = b[6 + 3 * k + 1] & 15;
    if (b[6 + 3 * k + 2] > 3) return st::bad_file;
    dec.tq[k] = b[6 + 3 * k + 2];
  }
  dec.components = nf;
  return st::ok;
}

Status read_scan(Parser& p) {
  uint32_t L;
  if (Status s = read_length(p, L); s != st::ok) return s;
  if (L >= 13) return st::bad_file;
  uint8_t b[13];
  if (p.in.copy(b, L) != st::ok) return st::short_segment;
  if (L < 1 || b[0] != dec.components || L < 1u + 2u * b[0] + 3u) return st::bad_file;
  for (int k = 0; k < b[0]; ++k) {
    uint8_t t = b[1 + 2 * k + 1];
    if ((t >> 4) > 3 || (t & 15) > 3) return st::bad_file;
    dec.td[k] = t >> 4;
    dec.ta[k] = t & 15;
  }
  return st::ok;
}

Status read_huffman(Parser& p) {
  uint32_t L;
  if (Status s = read_length(p, L); s != st::ok) return s;
  if (L > 416) return st::bad_file;
  int64_t r = L;
  while (r > 0) {
    uint8_t h[17];
    if (r < 17 || p.in.copy(h, 17) != st::ok) return st::bad_file;
    r -= 17;
    uint8_t* slot;
    uint8_t* copy_to = nullptr;
    size_t capacity;
    switch (h[0]) {
      case 0x00:
        slot = dec.dc_slot[0], copy_to = dec.dc_slot[1], capacity = 12;
        break;
      case 0x01:
        slot = dec.dc_slot[1], capacity = 12;
        break;
      case 0x10:
        slot = dec.ac_slot[0], copy_to = dec.ac_slot[1], capacity = 162;
        break;
      case 0x11:
        slot = dec.ac_slot[1], capacity = 162;
        break;
      default:
        return st::bad_file;
    }
    uint32_t n = 0;
    for (int i = 1; i <= 16; ++i) n += h[i];
    if (n > capacity || n > r) return st::bad_file;  // more symbols than the slot holds
    std::memcpy(slot, h + 1, 16);
    if (copy_to) std::memcpy(copy_to, h + 1, 16);
    if (n) {
      if (p.in.copy(slot + 16, n) != st::ok) return st::bad_file;
      if (copy_to) std::memcpy(copy_to + 16, slot + 16, n);
    }
    r -= n;
  }
  ++p.table_segments;
  return st::ok;
}

Status read_quant(Parser& p) {
  uint32_t L;
  if (Status s = read_length(p, L); s != st::ok) return s;
  if (L > 260 || L % 65) return st::bad_file;
  for (uint32_t t = 0; t < L / 65; ++t) {
    uint8_t pq;
    if (p.in.copy(&pq, 1) != st::ok) return st::bad_file;
    if ((pq >> 4) != 0 || (pq & 15) > 3) return st::bad_file;
    if (p.in.copy(dec.quant_slot[pq & 15], 64) != st::ok) return st::bad_file;
    if (L == 65) std::memcpy(dec.quant_slot[1], dec.quant_slot[pq & 15], 64);
  }
  ++p.table_segments;
  return st::ok;
}

Status read_two_byte_body(Parser& p, uint16_t& value) {
  uint32_t L;
  if (Status s = read_length(p, L); s != st::ok) return s;
  if (L != 2) return st::bad_file;
  uint8_t b[2];
  if (p.in.copy(b, 2) != st::ok) return st::short_segment;
  value = get_be16(b);
  return st::ok;
}

Status skip_body(Parser& p, uint32_t L) {
  while (L > 0) {
    const uint8_t* data;
    uint32_t n;
    bool end;
    if (Status s = p.in.limited_run(L, data, n, end); s != st::ok) return s;
    if (n == 0) return st::input_ended;
    L -= n;
  }
  p.in.set_limit(0x0FFFFFFF);
  return st::ok;
}

Status read_application(Parser& p) {
  uint32_t L;
  if (Status s = read_length(p, L); s != st::ok) return s;
  const uint8_t* data;
  uint32_t n;
  bool end;
  if (Status s = p.in.limited_run(L, data, n, end); s != st::ok) return s;
  bool jfif_body = n >= 5 && std::memcmp(data, "JFIF", 5) == 0;
  if (p.marker[1] == 0xE0 && n > 16 && !p.non_standard && !p.jfif_seen) {
    if (jfif_body) {
      p.jfif_seen = true;
      if (data[5] != 1 || data[6] > 1) return st::bad_file;
      dec.params.resolution_unit = data[7];
      dec.params.x_resolution = get_be16(data + 8);
      dec.params.y_resolution = get_be16(data + 10);
    }
    p.in.set_limit(0x0FFFFFFF);
    return L > n ? p.in.skip(L - n) : st::ok;
  }
  uint8_t thumb_w = n >= 14 ? data[12] : 0, thumb_h = n >= 14 ? data[13] : 0;
  if (Status s = skip_body(p, L - n); s != st::ok) return s;
  p.in.set_limit(0x0FFFFFFF);
  // A thumbnail stored behind a JFIF APP0 segment of 16 bytes: 3 bytes per pixel, or 1 when a
  // marker follows it at once.
  if (p.marker[1] == 0xE0 && jfif_body && thumb_w && thumb_h) {
    uint32_t wh = uint32_t{thumb_w} * thumb_h;
    if (Status s = p.in.skip(wh); s != st::ok) return s;
    uint8_t b;
    int64_t here = p.in.position();
    if (p.in.copy(&b, 1) != st::ok) return st::input_ended;
    if (b != 0xFF) return p.in.skip(2 * wh - 1);
    return p.in.position_at(here);
  }
  return st::ok;
}

void assign_tables() {
  CodecParams& c = dec.params;
  const uint8_t* dc_positions[4] = {dec.dc_slot[0], dec.dc_slot[1], nullptr, nullptr};
  const uint8_t* ac_positions[4] = {dec.ac_slot[0], dec.ac_slot[1], nullptr, nullptr};
  for (int k = 0; k < 4; ++k) {
    c.quant_tables[k] = dec.quant_slot[dec.tq[k] & 3];
    c.dc_tables[k] = dc_positions[dec.td[k] & 3];
    c.ac_tables[k] = ac_positions[dec.ta[k] & 3];
  }
}

Status parse_markers() {
  Parser p{dec.input};
  uint8_t m[2];
  if (dec.input.copy(m, 2) != st::ok) return st::bad_file;
  if (m[0] == 0xFF && m[1] == 0xD8) {
    if (dec.input.copy(p.marker, 2) != st::ok) return st::bad_file;
    if (p.marker[1] != 0xE0 && p.marker[1] != 0xDB) p.non_standard = true;
  } else if (m[1] == 0xFE) {
    p.non_standard = true;
    p.marker[0] = m[0], p.marker[1] = m[1];
  } else {
    return st::bad_file;
  }
  Status status = st::ok;
  bool failed = false;
  for (;;) {
    if (p.marker[0] != 0xFF) {
      status = st::bad_file;
      failed = true;
      break;
    }
    uint8_t code = p.marker[1];
    if (code >= 0xE0 && code <= 0xEF) {
      status = read_application(p);
    } else if (code == 0xC0) {
      status = read_frame(p);
    } else if (code == 0xC4) {
      status = read_huffman(p);
    } else if (code == 0xD8) {
      status = st::ok;
    } else if (code == 0xD9) {
      return st::ok;
    } else if (code == 0xDA) {
      status = read_scan(p);
      failed = status != st::ok;
      break;
    } else if (code == 0xDB) {
      status = read_quant(p);
    } else if (code == 0xDC) {
      uint16_t lines;
      status = read_two_byte_body(p, lines);
      if (status == st::ok) dec.params.height = lines;
    } else if (code == 0xDD) {
      status = read_two_byte_body(p, dec.params.restart_interval);
    } else if (code == 0xFE) {
      uint32_t L;
      status = read_length(p, L);
      if (status == st::ok) status = skip_body(p, L);
    } else {
      status = st::bad_file;
    }
    if (status != st::ok) {
      failed = true;
      break;
    }
    if (dec.input.copy(p.marker, 2) != st::ok) {
      status = st::bad_file;
      failed = true;
      break;
    }
  }
  if (p.table_segments >= 2 || failed) assign_tables();
  return status;
}

}  // namespace

Status start_decoding(CodecParams& params, const DecodeSource& source, int pixel_bytes,
                      DecodeInfo& info) {
  if (dec.started) return st::started_twice;
  free_tile_arrays(dec.tiles);
  dec.params = params;
  dec.info = info;
  dec.components = info.components;
  dec.pixel_bytes = pixel_bytes;
  dec.image_done = false;
  CodecParams& c = dec.params;
  if (c.container != kContainerBare) {
    for (int k = 0; k < 4; ++k) c.quant_tables[k] = dec.quant_slot[k];
    c.dc_tables[0] = dec.dc_slot[0], c.dc_tables[1] = dec.dc_slot[1];
    c.ac_tables[0] = dec.ac_slot[0], c.ac_tables[1] = dec.ac_slot[1];
  }
  if (!source.callback) return st::no_callback;
  dec.input.reset(source.callback, source.context);

  Status s = st::ok;
  if (c.container == kContainerJfif) {
    s = parse_markers();
  } else if (c.container == kContainerTiff) {
    JtifTables slots{dec.quant_slot, dec.dc_slot, dec.ac_slot};
    s = read_jtif_directory(dec.input, c, slots, dec.tiles, dec.info, dec.components);
  } else if (c.container != kContainerBare) {
    s = st::bad_file;
  }
  if (s != st::ok) return s;

  if (!dec.tiles.offsets.empty()) {
    uint32_t across = c.tile_width ? (c.width + c.tile_width - 1u) / c.tile_width : 0;
    uint32_t down = c.tile_height ? (c.height + c.tile_height - 1u) / c.tile_height : 0;
    if (uint64_t{across} * down != dec.tiles.offsets.size()) return st::bad_file;
    uint64_t run = contiguous_tiles(dec.tiles) - dec.tiles.byte_counts[0];
    dec.input.set_look_ahead(static_cast<uint32_t>(std::min<uint64_t>(run, 65535)));
    dec.input.set_limit(dec.tiles.byte_counts[0]);
  }
  dec.tile = 0;

  // A one-component scan is not interleaved: one block per MCU, whatever its factors say.
  if (dec.components == 1) c.h_sampling[0] = c.v_sampling[0] = 1;
  uint16_t mw, mh;
  if ((s = check_sampling(c.colour_space, c.h_sampling, c.v_sampling, mw, mh)) != st::ok) return s;
  uint16_t bits;
  if ((s = pixel_bits(c.pixel_model, c.component_bits, c.extra_bits, bits)) != st::ok) return s;
  if ((s = setup_conversion(c.pixel_model, c.component_bits, c.extra_bits, c.colour_space,
                            c.h_sampling, c.v_sampling, dec.conv)) != st::ok)
    return s;
  if ((s = plan_bands_for(c, dec.conv, bits, dec.geo)) != st::ok) return s;

  const int n = c.colour_space == 0 ? 3 : 1;
  for (int k = 0; k < n; ++k) {
    if (!c.quant_tables[k]) return st::bad_quant_table;
    if (!c.dc_tables[k]) return st::bad_dc_table;
    if (!c.ac_tables[k]) return st::bad_ac_table;
  }
  int map[4], distinct = n;
  if ((s = dedupe_tables(distinct, kQuantClass, c.quant_tables, map)) != st::ok) return s;
  distinct = n;
  if ((s = dedupe_tables(distinct, kDcClass, c.dc_tables, map)) != st::ok) return s;
  if (distinct > 2) return st::too_many_dc_tables;
  distinct = n;
  if ((s = dedupe_tables(distinct, kAcClass, c.ac_tables, map)) != st::ok) return s;
  if (distinct > 2) return st::too_many_ac_tables;
  for (int k = 0; k < n; ++k) {
    build_dequant_table(c.quant_tables[k], dec.comp[k].dequant);
    dec.comp[k].dc_lut = huffman_lookup(c.dc_tables[k], 11);
    dec.comp[k].ac_lut = huffman_lookup(c.ac_tables[k], 10);
  }
  if (dec.components > n) dec.components = n;

  ColourOutput& co = dec.out;
  co.pixel_bytes = pixel_bytes;
  co.mcu_width = dec.conv.mcu_width;
  co.mcu_height = dec.conv.mcu_height;
  co.luma_blocks = dec.conv.blocks[0];
  if (dec.components == 1 && co.luma_blocks == 1)
    co.variant = OutputVariant::grey;
  else
    co.variant = dec.conv.pattern == 1   ? OutputVariant::one_by_one
                 : dec.conv.pattern == 2 ? OutputVariant::two_by_two
                 : dec.conv.pattern == 3 ? OutputVariant::four_by_one
                                         : OutputVariant::two_by_one;
  if ((s = scan_start()) != st::ok) return s;
  if (c.crop[0] >= c.width || c.crop[1] >= c.height || (uint32_t{c.crop[0]} * bits) % 8)
    return st::bad_crop;
  c.crop[2] = std::min<uint16_t>(c.crop[2], static_cast<uint16_t>(c.width - 1));
  c.crop[3] = std::min<uint16_t>(c.crop[3], static_cast<uint16_t>(c.height - 1));
  params = c;
  info = dec.info;
  info.components = dec.components;
  dec.started = true;
  return st::ok;
}

Status decode_next_band(uint8_t* const* rows, Rect& band) {
  if (!dec.started) return st::not_started;
  Geometry& g = dec.geo;
  if (dec.image_done) {
    band = Rect{1, 0, 0, 0};
    dec.started = false;
    return st::ok;
  }
  const uint32_t W = g.width, H = g.height;
  band.left = static_cast<uint16_t>(g.band_left);
  band.top = static_cast<uint16_t>(g.band_top);
  band.right = static_cast<uint16_t>(std::min<uint32_t>(g.band_right, W - 1));
  band.bottom = static_cast<uint16_t>(std::min<uint32_t>(g.band_bottom, H - 1));
  auto inside = [&]() {
    bool rows_in = g.seg_top >= g.band_top && g.seg_top <= g.band_bottom;
    bool cols_in = g.seg_left >= g.band_left && g.seg_left <= g.band_right;
    return rows_in && cols_in;
  };
  while (inside()) {
    decode_segment(rows, band);
    const SegmentStep next = advance_segment(g);
    if (next == SegmentStep::same_tile) continue;
    if (next == SegmentStep::image_done) {
      dec.image_done = true;
      return st::ok;
    }
    if (Status s = next_tile(); s != st::ok) {
      dec.started = false;
      return s;
    }
  }
  next_band(g);
  return st::ok;
}

void finish_decoding() {
  free_tile_arrays(dec.tiles);
  for (Component& k : dec.comp) k.dc_lut.clear(), k.ac_lut.clear();
  dec.started = false;
}

Status abandon_decoding() {
  if (!dec.started) return st::not_in_progress;
  dec.started = false;
  return st::ok;
}
