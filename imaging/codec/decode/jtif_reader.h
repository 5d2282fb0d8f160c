// The JTIF directory reader: walks the one directory of a JTIF file against the template of the
// entries the compression program writes, reads the values that lie elsewhere in the file in the
// order of their offsets, and fills the parameter block, the tables and the tile arrays.
#pragma once

#include <cstdint>

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/decode/decoder.h"
#include "imaging/codec/decode/input_source.h"

struct JtifTables {
  uint8_t (*quant)[64];  // four slots
  uint8_t (*dc)[28];     // two slots
  uint8_t (*ac)[178];    // two slots
};

// 0, or a negative status. components: 1 for a one-component file, else unchanged.
Status read_jtif_directory(InputSource& in, CodecParams& params, const JtifTables& slots,
                           TileArrays& tiles, DecodeInfo& info, int& components);
