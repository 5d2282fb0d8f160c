// The checks of the tables a JFIF stream's scan uses, as the JPEG standard allows them: a
// Huffman table of any number of codes its class has symbols for (1 to 12 DC, 1 to 162 AC) whose
// code lengths form a prefix code, and quantisation tables without a zero. (The JTIF and ZUNT
// containers keep the narrower checks of the table helpers.)
//
// In: the parameter block's table pointers of the components. Out: a status. State: none.
#pragma once

#include <cstdint>

#include "imaging/base/status.h"
#include "imaging/codec/common/codec_params.h"

// ok for a table of its class (kDcClass or kAcClass): 16 code counts, then the symbols.
// bad_dc_table or bad_ac_table for no codes, more codes than the class has symbols, or more codes
// of some length than the shorter codes leave room for.
Status check_huffman_code(int table_class, const uint8_t* table);

// Each of the first components' tables present and valid: quantisation (-49), DC (-50), AC (-51),
// in that order per component; the Huffman tables only with huffman.
Status check_stream_tables(const CodecParams& c, int components, bool huffman);
