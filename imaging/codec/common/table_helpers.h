// Quantisation and Huffman table helpers of both engines: checks, de-duplication, the derived
// forms (encoder codes, decoder lookup tables, decoder dequantisation) and the tile arrays; and the
// decoder's own table storage (TableSlots), which the JFIF marker parser and the JTIF directory
// reader fill (ZUNT files use the standard tables instead), with the table numbers the stream
// gives each component. State: none (the slots are plain data, one set in each decoder).
//
// The checks of the tables a JFIF stream's scan uses, as the JPEG standard allows them: a
// Huffman table of any number of codes its class has symbols for (1 to 12 DC, 1 to 162 AC) whose
// code lengths form a prefix code, and quantisation tables without a zero. (The JTIF and ZUNT
// containers keep the narrower checks of check_table.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/base/status.h"
#include "imaging/codec/common/codec_params.h"

enum TableClass { kQuantClass = 0, kDcClass = 1, kAcClass = 2 };

inline constexpr size_t kDcSymbols = 12;   // symbols a DC slot holds
inline constexpr size_t kAcSymbols = 162;  // symbols an AC slot holds

struct TableSlots {
  uint8_t quant[4][64] = {};  // zig-zag order
  // JFIF: each table's values as the stream gives them, and whether one lies above 255 (a 16-bit
  // table; its slot then holds 255 there).
  uint16_t wide_quant[4][64] = {};
  bool wide[4] = {};
  uint8_t dc[4][16 + kDcSymbols] = {};  // 16 code counts, then the symbols
  uint8_t ac[4][16 + kAcSymbols] = {};  // (numbers 2 and 3: JFIF streams only)
};

// The table numbers of the four component positions: quantisation (from the frame header), DC
// and AC (from the scan header). They stay from one stream to the next where a stream gives none.
struct ComponentTableNumbers {
  uint8_t quant[4] = {};
  uint8_t dc[4] = {};
  uint8_t ac[4] = {};
};

// Checks a table of its class; size gets its length in bytes.
Status check_table(int table_class, const uint8_t* table, int& size);
// ok for a table of its class (kDcClass or kAcClass): 16 code counts, then the symbols.
// bad_dc_table or bad_ac_table for no codes, more codes than the class has symbols, or more codes
// of some length than the shorter codes leave room for.
Status check_huffman_code(int table_class, const uint8_t* table);

// Each of the first components' tables present and valid: quantisation (-49), DC (-50), AC (-51),
// in that order per component; the Huffman tables only with huffman.
Status check_stream_tables(const CodecParams& c, int components, bool huffman);
// ok when the n bytes are equal, tables_differ otherwise.
Status tables_equal(const uint8_t* a, const uint8_t* b, int n);
// Maps each of count tables to the first equal one (map[i] = its index); count becomes the
// number of distinct tables.
Status dedupe_tables(int& count, int table_class, const uint8_t* const* tables, int* map);

// Encoder form of a Huffman table: code length and code per symbol position (DC 0..12, AC 0..255).
struct HuffmanCodes {
  uint8_t length[256] = {};
  uint16_t code[256] = {};
};
void huffman_codes(const uint8_t* table, HuffmanCodes& out);

// Decoder form: a first level of 2^L entries, then 2^(16 - L) entries per distinct L-bit prefix of
// the longer codes. An entry is a leaf (length << 8 | symbol) or, in the first level, a link
// (0x8000 | subtable). Bit patterns that are no code decode as a 16-bit code of symbol 0.
std::vector<uint16_t> huffman_lookup(const uint8_t* table, int lookahead);

// Decoder form of a quantisation table (64 values in zig-zag order): 64 multipliers and 64 shift
// counts, in natural order, and each shift as the multiplier 1 << shift (4..11) for vector code.
struct DequantTable {
  int16_t multiplier[64];
  int16_t shift[64];
  int16_t scale[64];
};
void build_dequant_table(const uint8_t* zigzag_table, DequantTable& out);

// The two tile arrays: offsets and byte counts, one entry per tile.
struct TileArrays {
  std::vector<uint32_t> offsets, byte_counts;
};
Status alloc_tile_arrays(TileArrays& arrays, uint32_t tiles);
void free_tile_arrays(TileArrays& arrays);
// The byte count of the tiles from first on whose data follow one another without a gap.
uint64_t contiguous_tiles(const TileArrays& arrays, size_t first = 0);

// Quantisation table scaling, shared by both engines: the encoder scales the base tables by the
// quality value Q before it builds its tables and writes them into JFIF and JTIF headers, and
// the decoder rebuilds the same scaled tables from the Q that a ZUNT header stores. base (natural
// order) scaled by q / 50, clamped to 2..255, in zig-zag order; -36 for q of 0 or above 255.
Status scale_table(const uint8_t* base, int16_t q, uint8_t* scaled);

// Which table each component uses, per table class: the de-duplication that the encoder's start
// and the JFIF headers both make, so that equal tables are built once and written once.
struct TableMap {
  int map[4] = {0, 1, 2, 3};  // the first component whose table equals component c's
  int distinct = 0;           // how many different tables the components use
};

// Checks the tables of the first components of a class and maps the equal ones together.
inline Status map_component_tables(TableClass table_class, const uint8_t* const* tables,
                                   int components, TableMap& out) {
  out.distinct = components;
  return dedupe_tables(out.distinct, table_class, tables, out.map);
}
