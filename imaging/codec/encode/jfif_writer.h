// JFIF output: the headers (SOI, APP0, the COM version stamp, DQT, DRI, DHT, SOF0, SOS) that
// the encoder writes ahead of the coded data, and the EOI trailer.
#pragma once

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/encode/output_window.h"

// The version stamp: V1.00 when the rows are handed over bottom-up, V1.01 when top-down.
inline constexpr char kStampBottomUp[] = "ZUNT Technologies Inc. V1.00";
inline constexpr char kStampTopDown[] = "ZUNT Technologies Inc. V1.01";

// params holds the scaled quantisation tables and the Huffman tables of every component.
Status write_jfif_headers(const CodecParams& params, int components, OutputWindow& window);
Status write_jfif_trailer(OutputWindow& window);
