// The JFIF container's reading: the start of the file (read_jfif_start: where the JPEG stream
// starts and the compression program's stamp of its row order), and the marker parser of
// sequential and progressive JPEG streams of 8-bit samples: everything from the start of the
// stream to the end of the SOS header, and between the scans of a frame decoded whole; the
// entropy-coded data behind it is left to the scan.
//
// In: the input source at the start of the stream (SOI, or a comment marker). Out: the frame's
// size, sampling and component count, the restart interval, the JFIF resolution and the tables in
// the decoder's slots; after two table segments or more (or a failure) each component's table
// pointers in the parameter block. State: none beyond one call (the segment flags live in it).
#pragma once

#include "imaging/base/status.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/container/container.h"
#include "imaging/codec/decode/input_source.h"
#include "imaging/codec/decode/jpeg_frame.h"

// ok when the scan header has been read or the stream ended at EOI; components gets the
// frame's count, frame what the headers say of its colour space.
Status parse_markers(InputSource& in, CodecParams& params, TableSlots& slots,
                     ComponentTableNumbers& numbers, int& components, JpegFrame& frame);
// After a scan's data: the segments up to the next scan header (ok, its tables assigned), or to
// EOI (ok with eoi set); a second frame is refused.
Status parse_next_scan(InputSource& in, CodecParams& params, TableSlots& slots,
                       ComponentTableNumbers& numbers, int components, JpegFrame& frame, bool& eoi);

// The container's read_start: the stream starts at the first FF D8 FF of the first 1,000 bytes.
Status read_jfif_start(platform::File& file, FileReader& reader, CodecParams& p, ZuntTables& tables,
                       ContainerFacts& facts);
