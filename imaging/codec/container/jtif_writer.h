// JTIF output: a little-endian TIFF file with one directory that describes the image as
// JPEG-compressed tiles and carries the tables in the JPEG tags; the tiles hold the coded data.
// State: none.
#pragma once

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/encode/output_window.h"

Status write_jtif_headers(const CodecParams& params, OutputWindow& window);
Status write_jtif_trailer(const CodecParams& params, OutputWindow& window);
