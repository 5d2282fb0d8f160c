// The compressed containers up to their coded data: the ZUNT header and palette, the start of the
// JPEG stream in a JFIF file (and the compression program's stamp of its row order), nothing for
// JTIF, whose directory the decoder reads itself.
//
// In: the source file, open at its start, and the file reader that will feed the decoder. Out:
// what the container says about the picture, the parameter block's container fields (for ZUNT
// the size, sampling and tables the header implies), and the file positioned at the stream's
// start with the reader set up for it. State: none.
#pragma once

#include <cstdint>

#include "imaging/base/status.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/decode/input_source.h"
#include "imaging/codec/decode/scramble_key.h"
#include "imaging/platform/file.h"

// What the container says about the picture beside the parameter block.
struct ContainerFacts {
  uint16_t x_origin = 0;  // ZUNT only, as the other header fields
  uint16_t y_origin = 0;
  uint8_t descriptor = 0;
  bool top_down = false;     // rows stored top row first (JTIF: the directory says, later)
  bool half_height = false;  // only every other row is coded
  int components = 3;
  bool has_palette = false;
  uint8_t palette[768] = {};  // the ZUNT palette as stored
};

// The quantisation tables of a ZUNT file, scaled by its quality value; the parameter block points
// at them.
struct ZuntTables {
  uint8_t luma[64] = {};
  uint8_t chroma[64] = {};
};

// What the search for another writer's scramble constant needs of a ZUNT file, from the block
// and tables that read_container filled.
ZuntCoding zunt_coding(const CodecParams& params, const ZuntTables& tables,
                       const ContainerFacts& facts);

// container: kContainerBare (ZUNT), kContainerJfif or kContainerTiff. short_read when the header
// or palette is cut short or the stream's start cannot be reached; bad_quality_value for a ZUNT
// quality outside 1 to 255; bad_file for a half-height ZUNT file whose doubled height would pass
// 65,535 rows.
Status read_container(int16_t container, platform::File& file, FileReader& reader,
                      CodecParams& params, ZuntTables& tables, ContainerFacts& facts);
