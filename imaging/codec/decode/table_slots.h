// The decoder's own table storage, which the marker parser and the JTIF directory reader fill for
// JFIF and JTIF streams (ZUNT files use the standard tables instead), and the table numbers the
// stream gives each component. Plain data, one set per decoder.
// State: in the Decoder.
#pragma once

#include <cstddef>
#include <cstdint>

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
