// The band decoder: start (the container's headers: JPEG markers for JFIF, the TIFF directory for
// JTIF, nothing for ZUNT; then the band plan and the derived tables), then next band until the
// image is complete.
//
// In: a parameter block filled by the caller (for ZUNT everything the container implies; for
// JFIF and JTIF the defaults) and the read callback of its input. Out: bands of full rows at the
// output pixel size, in decode order, into row buffers the caller holds. State: one Decoder is one
// decode at a time: its input source, the tables of the stream, the band walk and the scan; the
// derived tables and tile arrays live from start to finish (or the next start). A Decoder serves
// any number of files one after another; decoders of their own may run side by side.
#pragma once

#include <cstdint>

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/geometry.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/decode/entropy_decode.h"
#include "imaging/codec/decode/idct.h"
#include "imaging/codec/decode/input_source.h"
#include "imaging/codec/decode/table_slots.h"

// What the decoder reports beside the parameter block.
struct DecodeInfo {
  int components = 3;
  bool top_down = false;  // set by a JTIF directory's Orientation
};

// The parameter block's read side: the input source's callback and its context, and the
// stream's length when it is known (tables that would reach past it are refused unread).
struct DecodeSource {
  SourceCallback callback = nullptr;
  void* context = nullptr;
  int64_t length = -1;
};

// The source of a file reader whose container has been read.
inline DecodeSource file_source(FileReader& reader) {
  return DecodeSource{file_reader_callback, &reader, stream_length(reader)};
}

class Decoder {
 public:
  // ok when started (the block is completed: sizes, sampling, tables, band size); otherwise a
  // failure status and the decoder stays idle. started_twice when it is started already.
  // info.components is the count the caller knows (ZUNT, JTIF); it comes back as the count
  // decoded.
  Status start(CodecParams& params, const DecodeSource& source, int pixel_bytes, DecodeInfo& info);
  // Decodes the MCU rows of the next band into rows (one pointer per band row, full width at the
  // output pixel size) and reports the band; an empty band (right < left) when the image is
  // done. not_started when idle.
  Status next_band(uint8_t* const* rows, Rect& band);
  // Releases the derived tables and the tile arrays; idle afterwards.
  void finish();
  // Returns the decoder to idle; not_in_progress when it was not started.
  Status abandon();
  // The first damage of the coded data met since the start (damage_text), or none: data that
  // ends early, a marker inside the data, a run of coefficients past the end of a block, ZUNT
  // data that goes on past the picture.
  const char* damage() const { return damage_ ? damage_ : scan_.damage(); }

 private:
  Status read_headers(CodecParams& c);
  Status plan_tiles(const CodecParams& c);
  Status plan_layout(CodecParams& c);
  Status build_tables(CodecParams& c);
  void choose_output(int pixel_bytes);
  Status scan_start();
  Status next_tile();
  void check_data_end();
  void decode_segment(uint8_t* const* rows, const Rect& band);
  void emit_mcu(uint8_t* const* rows, int row_count, uint32_t x, int columns);

  bool started_ = false;
  bool image_done_ = false;
  CodecParams params_;
  DecodeInfo info_;
  Geometry geo_;
  Conversion conv_;
  ColourOutput out_;
  int components_ = 3;  // decoded
  TableSlots slots_;
  ComponentTableNumbers numbers_;
  ComponentTables comp_[4];
  TileArrays tiles_;
  uint32_t tile_ = 0;
  const char* damage_ = nullptr;  // of the scans before the current one
  InputSource input_;
  ScanDecoder scan_;
  alignas(16) int16_t blocks_[6][64] = {};
  uint8_t work_[32 * 16 * 4] = {};  // one MCU at 4 bytes a pixel, for MCUs past an edge
};
