// The JTIF directory reader: walks the one directory of a JTIF file against the entries the
// compression program writes (codec/container/jtif_directory), reads the values that lie elsewhere
// in the file in the order of their offsets, and fills the parameter block, the decoder's table
// slots and the tile arrays.
//
// In: the input source at any position (the directory is read from stream position 0). Out: the
// image and tile size, restart interval, colour space, pixel model, sampling, resolution, each
// component's table pointers and the tile arrays; top_down from Orientation; components 1 for a
// one-component file. State: none beyond one call.
#pragma once

#include "imaging/base/status.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/decode/input_source.h"
#include "imaging/codec/decode/table_slots.h"

// ok, or a negative status; top_down and components are left alone unless the file sets them.
Status read_jtif_directory(InputSource& in, CodecParams& params, TableSlots& slots,
                           TileArrays& tiles, bool& top_down, int& components);
