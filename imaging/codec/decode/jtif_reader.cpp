/*
 * Checks the tagged directory at the start of the stream against a fixed template and fills the
 * decoder's parameters, tile arrays and table slots from it. A first pass over the entries takes
 * the values they hold themselves and queues reads for those stored elsewhere. The queue then runs
 * in order of offset, and reading a list of table offsets adds the tables themselves to it. Last,
 * the components get their table pointers, with the dc and ac tables brought down to two slots
 * each. A failure returns at once and can leave the outputs partly filled.
 */
#include "imaging/codec/decode/jtif_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/base/byte_order.h"

namespace {

constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;

// The three offset kinds below read one offset per component and queue a table read for each.
enum Deferred {
  kBits,
  kXResolution,
  kYResolution,
  kTileOffsets,
  kTileCounts,
  kReference,
  kQOffsets,
  kDcOffsets,
  kAcOffsets,
  kQTable,
  kDcTable,
  kAcTable
};

struct Read {
  uint32_t offset;
  Deferred kind;
  int component;
};

struct Row {
  uint16_t tag, type;
  int count;  // -1 any; -2 N (samples per pixel)
};

// Rows are matched in this order. 258 takes any count because 277, which gives the number of
// samples, comes after it. The first 20 rows are required; the last may be missing.
constexpr Row kTemplate[] = {
    {254, kLong, 1},  {256, kLong, 1},  {257, kLong, 1},     {258, kShort, -1},   {259, kLong, 1},
    {262, kShort, 1}, {277, kShort, 1}, {282, kRational, 1}, {283, kRational, 1}, {284, kShort, 1},
    {296, kShort, 1}, {322, kShort, 1}, {323, kShort, 1},    {324, kLong, -1},    {325, kLong, -1},
    {512, kShort, 1}, {515, kShort, 1}, {519, kLong, -2},    {520, kLong, -2},    {521, kLong, -2},
    {274, kShort, 1},
};

}  // namespace

Status read_jtif_directory(InputSource& in, CodecParams& c, const JtifTables& slots,
                           TileArrays& tiles, DecodeInfo& info, int& components) {
  uint8_t head[10];
  if (Status s = in.copy(head, 10, 0); s != st::ok) return s;
  const uint8_t fixed[8] = {0x49, 0x49, 0x2A, 0, 8, 0, 0, 0};
  if (std::memcmp(head, fixed, 8) != 0) return st::bad_file;
  const uint16_t entries = get_le16(head + 8);
  if (entries < 20) return st::bad_file;

  std::vector<Read> reads;
  size_t row = 0;
  int n = 0;  // SamplesPerPixel
  uint32_t tile_entries = 0, offset_entries = 0;
  uint8_t dc_spare[2][28] = {}, ac_spare[2][178] = {};
  for (uint16_t i = 0; i < entries; ++i) {
    uint8_t e[12];
    if (Status s = in.copy(e, 12); s != st::ok) return s;
    uint16_t tag = get_le16(e), type = get_le16(e + 2);
    uint32_t count = get_le32(e + 4), value = get_le32(e + 8);
    uint16_t short_value = get_le16(e + 8);
    // row moves on only at a match, so a missing required tag holds it in place, the template tags
    // after it go unmatched, and the test for 20 rows fails.
    if (row < std::size(kTemplate) && tag == kTemplate[row].tag) {
      const Row& t = kTemplate[row];
      if (type != t.type) return st::bad_file;
      if (t.count >= 0 && count != uint32_t(t.count)) return st::bad_file;
      if (t.count == -2 && count != uint32_t(n)) return st::bad_file;
      switch (tag) {
        case 254:
          if (value != 0) return st::bad_file;
          break;
        case 256:
          // Clamped before narrowing: 70000 becomes 65535, where the cast alone would give 4464.
          c.width = static_cast<uint16_t>(std::min<uint32_t>(value, 0xFFFF));
          break;
        case 257:
          c.height = static_cast<uint16_t>(std::min<uint32_t>(value, 0xFFFF));
          break;
        case 258:
          reads.push_back({value, kBits, 0});
          break;
        case 259:
          if (value != 6) return st::bad_file;
          break;
        case 262:
          switch (short_value) {
            case 0:
            case 1:
              c.colour_space = 1;
              break;
            case 2:
              c.colour_space = 2;
              break;
            case 5:
              c.colour_space = 3;
              break;
            case 6:
              c.colour_space = 0;
              break;
            default:
              return st::bad_file;
          }
          break;
        case 277:
          switch (short_value) {
            case 1:
              c.pixel_model = 1;
              break;
            case 3:
              c.pixel_model = 0;
              break;
            case 4:
              c.pixel_model = 2;
              break;
            default:
              return st::bad_file;
          }
          n = short_value;
          break;
        case 282:
          reads.push_back({value, kXResolution, 0});
          break;
        case 283:
          reads.push_back({value, kYResolution, 0});
          break;
        case 284:
          if (short_value != 1) return st::bad_file;
          break;
        case 296: {
          static const int16_t units[6] = {-1, 0, 1, 2, 1, 2};
          c.resolution_unit = short_value < 6 ? units[short_value] : 0;
          break;
        }
        case 322:
          c.tile_width = short_value;
          break;
        case 323:
          c.tile_height = short_value;
          break;
        case 324:
          offset_entries = count, reads.push_back({value, kTileOffsets, 0});
          break;
        case 325:
          tile_entries = count, reads.push_back({value, kTileCounts, 0});
          break;
        case 512:
          if (short_value != 0) return st::bad_file;
          break;
        case 515:
          c.restart_interval = short_value;
          break;
        case 519:
          reads.push_back({value, kQOffsets, 0});
          break;
        case 520:
          reads.push_back({value, kDcOffsets, 0});
          break;
        case 521:
          reads.push_back({value, kAcOffsets, 0});
          break;
        case 274:
          info.top_down =
              !(short_value == 1 || short_value == 2 || short_value == 5 || short_value == 6);
          break;
      }
      ++row;
      continue;
    }
    // Tags the template did not match: 528, 530 and 532 are optional, 529 is refused, and others
    // are passed over.
    switch (tag) {
      case 528:
        if (type != kShort || count != 1 || short_value != 2) return st::bad_file;
        break;
      case 529:
        return st::bad_file;
      case 530: {
        uint16_t h = get_le16(e + 8), v = get_le16(e + 10);
        auto ok = [](uint16_t f) { return f == 1 || f == 2 || f == 4; };
        if (type != kShort || count != 2 || !ok(h) || !ok(v)) return st::bad_file;
        // Both factors fit in the entry, so no read is queued. Without this tag the factors stay
        // as the caller passed them.
        c.h_sampling[0] = int16_t(h), c.v_sampling[0] = int16_t(v);
        for (int k = 1; k < 3; ++k) c.h_sampling[k] = c.v_sampling[k] = 1;
        break;
      }
      case 532:
        if (type != kLong || count != 6) return st::bad_file;
        reads.push_back({value, kReference, 0});
        break;
      default:
        break;
    }
  }
  if (row < 20) return st::bad_file;
  // The two tile arrays must agree with each other and with the tile grid.
  if (tile_entries == 0 || tile_entries != offset_entries || n < 1 || n > 4) return st::bad_file;
  if (Status s = alloc_tile_arrays(tiles, tile_entries); s != st::ok) return s;
  // The arrays keep all the entries, while the count handed on stops at 65535.
  c.tile_count = static_cast<uint16_t>(std::min<uint32_t>(tile_entries, 0xFFFF));

  auto by_offset = [](const Read& a, const Read& b) { return a.offset < b.offset; };
  // Ascending offsets spare the source moves backward, and short gaps are read through without a
  // seek. Reads at equal offsets keep the order in which they were queued.
  std::stable_sort(reads.begin(), reads.end(), by_offset);
  for (size_t i = 0; i < reads.size(); ++i) {
    // A copy, not a reference, since push_back below may move the vector's storage.
    const Read r = reads[i];
    switch (r.kind) {
      case kBits: {
        uint8_t b[8];
        if (Status s = in.copy(b, 2u * n, r.offset); s != st::ok) return s;
        break;
      }
      case kXResolution:
      case kYResolution: {
        uint8_t b[8];
        if (Status s = in.copy(b, 8, r.offset); s != st::ok) return s;
        std::memcpy(r.kind == kXResolution ? &c.x_resolution : &c.y_resolution, b, 8);
        break;
      }
      case kTileOffsets:
      case kTileCounts: {
        std::vector<uint8_t> b(4u * tile_entries);
        if (Status s = in.copy(b.data(), static_cast<uint32_t>(b.size()), r.offset); s != st::ok)
          return s;
        auto& out = r.kind == kTileOffsets ? tiles.offsets : tiles.byte_counts;
        for (uint32_t k = 0; k < tile_entries; ++k) out[k] = get_le32(&b[4 * k]);
        break;
      }
      case kReference: {
        uint8_t b[24];
        if (Status s = in.copy(b, 24, r.offset); s != st::ok) return s;
        const uint32_t want[6] = {0, 255, 128, 255, 128, 255};
        for (int k = 0; k < 6; ++k)
          if (get_le32(b + 4 * k) != want[k]) return st::bad_file;
        break;
      }
      case kQOffsets:
      case kDcOffsets:
      case kAcOffsets: {
        uint8_t b[16];
        if (Status s = in.copy(b, 4u * n, r.offset); s != st::ok) return s;
        Deferred table = r.kind == kQOffsets ? kQTable : r.kind == kDcOffsets ? kDcTable : kAcTable;
        for (int k = 0; k < n; ++k) reads.push_back({get_le32(b + 4 * k), table, k});
        // Only the reads still to come are sorted again. A table that lies before this list of
        // offsets is read next, by moving back.
        std::stable_sort(reads.begin() + static_cast<long>(i) + 1, reads.end(), by_offset);
        break;
      }
      case kQTable:
        if (Status s = in.copy(slots.quant[r.component], 64, r.offset); s != st::ok) return s;
        break;
      case kDcTable:
      case kAcTable: {
        const bool dc = r.kind == kDcTable;
        // A table is 16 one-byte counts, then as many symbols as they add up to: at most 16 + 12 =
        // 28 bytes for dc and 16 + 162 = 178 for ac, the sizes of the spare arrays. The sum is
        // tested before the symbols are read, since counts of 255 would ask for 4080.
        const uint32_t capacity = dc ? 12 : 162;
        // Components 0 and 1 read straight into the slots. The spare arrays of 2 and 3 end with
        // this call, so no pointer handed out may be left on them.
        uint8_t* dest = r.component < 2
                            ? (dc ? slots.dc[r.component] : slots.ac[r.component])
                            : (dc ? dc_spare[r.component - 2] : ac_spare[r.component - 2]);
        if (Status s = in.copy(dest, 16, r.offset); s != st::ok) return s;
        uint32_t symbols = 0;
        for (int k = 0; k < 16; ++k) symbols += dest[k];
        if (symbols > capacity) return dc ? st::bad_dc_table : st::bad_ac_table;
        if (Status s = in.copy(dest + 16, symbols); s != st::ok) return s;
        break;
      }
    }
  }

  // The components' table pointers; three or four components share the two slots.
  for (int k = 0; k < n && k < 4; ++k) c.quant_tables[k] = slots.quant[k];
  for (int cls = 0; cls < 2; ++cls) {
    const bool dc = cls == 0;
    const uint8_t* tables[4];
    for (int k = 0; k < n; ++k)
      tables[k] =
          k < 2 ? (dc ? slots.dc[k] : slots.ac[k]) : (dc ? dc_spare[k - 2] : ac_spare[k - 2]);
    const uint8_t** pointers = dc ? c.dc_tables : c.ac_tables;
    for (int k = 0; k < n; ++k) pointers[k] = tables[k];
    if (n > 2) {
      int map[4], distinct = n;
      // map[k] is used as the component whose table k shares, or k itself for the first with that
      // table.
      if (Status s = dedupe_tables(distinct, dc ? kDcClass : kAcClass, tables, map); s != st::ok)
        return s;
      if (distinct > 2) return st::bad_file;
      // When component 1 repeats component 0, slot 1 is free for the other table. Tables A A B B
      // map to 0 0 2 2: B is copied into slot 1, and components 2 and 3 point there. Otherwise
      // both slots are in use, and the later components can only match one of them.
      if (map[1] == 0) {
        for (int k = 2; k < n; ++k)
          if (map[k] == k) {
            int size = dc ? 28 : 178;
            std::memcpy(dc ? (void*)slots.dc[1] : (void*)slots.ac[1], tables[k], size_t(size));
            pointers[k] = dc ? slots.dc[1] : slots.ac[1];
            for (int j = k + 1; j < n; ++j)
              if (map[j] == k) pointers[j] = pointers[k];
            break;
          }
      }
      // A repeat takes the pointer of an earlier component, which is already final. With A B B,
      // component 2 leaves its spare array for slot 1; with A A B B, component 1 goes to slot 0,
      // so overwriting slot 1 costs it nothing.
      for (int k = 1; k < n; ++k)
        if (map[k] != k && map[k] < k) pointers[k] = pointers[map[k]];
    }
  }
  // With three or four components the caller's value stands.
  if (n == 1) components = 1;
  return st::ok;
}
