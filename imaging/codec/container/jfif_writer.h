// JFIF output: the headers (SOI, APP0, the COM version stamp, DQT, DRI, DHT, SOF0, SOS) that
// the encoder writes ahead of the coded data, and the EOI trailer. In: the encoder's parameter
// block with its scaled and Huffman tables. Out: the segments, through the output window.
// State: none.
#pragma once

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/container/jfif_stamp.h"
#include "imaging/codec/encode/output_window.h"

// params holds the scaled quantisation tables and the Huffman tables of every component.
Status write_jfif_headers(const CodecParams& params, int components, OutputWindow& window);
Status write_jfif_trailer(OutputWindow& window);
