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
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/engine_options.h"
#include "imaging/codec/common/geometry.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/container/container.h"
#include "imaging/codec/decode/chunk_ring.h"
#include "imaging/codec/decode/decode_kernels.h"
#include "imaging/codec/decode/entropy_decode.h"
#include "imaging/codec/decode/frame_coefficients.h"
#include "imaging/codec/decode/idct.h"
#include "imaging/codec/decode/input_source.h"
#include "imaging/codec/decode/jpeg_frame.h"
#include "imaging/platform/worker_pool.h"

// What the decoder reports beside the parameter block.
struct DecodeInfo {
  int components = 3;
  bool top_down = false;  // set by a JTIF directory's Orientation
  // In: the first band ends at the first segment that meets damage, for a caller that would start
  // again rather than have such a band (ZUNT data of another writer's scramble constant, say).
  bool stop_at_first_damage = false;
  // In: where a JFIF frame's whole-picture coefficients go (progressive, or in several scans);
  // none: memory of the decoder's own, up to a bound.
  const CoefficientStore* coefficient_store = nullptr;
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
  // The options from SQZ4_SIMD and SQZ4_THREADS, or the caller's.
  Decoder() : Decoder(engine_options_from_environment()) {}
  explicit Decoder(const EngineOptions& options) : requested_(options), options_(options) {}
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // ok when started (the block is completed: sizes, sampling, tables, band size); otherwise a
  // failure status and the decoder stays idle. started_twice when it is started already.
  // info.components is the count the caller knows (ZUNT, JTIF); it comes back as the count
  // decoded.
  Status start(CodecParams& params, const DecodeSource& source, int pixel_bytes, DecodeInfo& info);
  // Decodes the MCU rows of the next band into rows (one pointer per band row, full width at the
  // output pixel size) and reports the band; an empty band (right < left) when the image is
  // done. not_started when idle. With stop_at_first_damage, a first band that meets damage ends
  // at the segment that met it: next_band fails, band still names it, and stopped_at_damage()
  // says why. With threads, while_converting (when given) runs on the calling thread while the
  // band is transformed and converted by the others (the caller writes the band before from
  // previous, other rows); it is not run with one thread, nor when the image is done already.
  // Where the decoder leaves rows as they are (the rest of an MCU row passed over at a marker),
  // they then get previous's pixels, as the same rows used again would have kept them.
  Status next_band(uint8_t* const* rows, Rect& band,
                   const std::function<void()>& while_converting = {},
                   const uint8_t* const* previous = nullptr);
  // Whether bands are converted on a pool of threads (and next_band runs while_converting).
  bool threaded() const { return pool_ != nullptr; }
  // Whether the first band stopped at damage since the start; the decoder is idle then, its rows
  // partly written.
  bool stopped_at_damage() const { return stopped_at_damage_; }
  // Releases the derived tables and the tile arrays; idle afterwards.
  void finish();
  // Returns the decoder to idle; not_in_progress when it was not started.
  Status abandon();
  // The first damage of the coded data met since the start (damage_text), or none: data that
  // ends early, a marker inside the data, a run of coefficients past the end of a block, ZUNT
  // data that goes on past the picture.
  // With threads, what the entropy decoder had met by the end of the last band handed over.
  const char* damage() const { return pool_ ? band_damage_ : damage_met(); }

 private:
  Status read_headers(CodecParams& c);
  Status plan_tiles(const CodecParams& c);
  Status plan_layout(CodecParams& c);
  Status build_tables(CodecParams& c);
  bool general_layout(const CodecParams& c) const;
  Status decode_frame();
  void fetch_mcu(int n, uint32_t x, uint32_t y);
  void choose_output(int pixel_bytes);
  Status scan_start();
  Status next_tile();
  template <class DecodeMcu>
  int decode_run(const Geometry& g, uint32_t& x, bool& row_ends, DecodeMcu decode);
  // The first damage of this decode, as the thread that entropy-decodes sees it.
  const char* damage_met() const { return damage_ ? damage_ : scan_.damage(); }
  Status stop_first_band();
  // How a walk through one band ended.
  enum class BandEnd { band_done, image_done, damage_stop, failed, stopped };
  template <class DecodeSegment>
  BandEnd walk_band(Geometry& g, bool stop_at_damage, Status& failure, DecodeSegment segment);
  void check_data_end();
  void check_predictions();
  struct SegmentRows {
    int count = 0;       // band rows the segment's MCUs reach inside the image
    uint32_t first = 0;  // the first of them, from the band's top
  };
  static SegmentRows segment_rows(const Geometry& g, const Rect& band);
  struct IntoRows;
  struct IntoRing;
  template <class Handoff>
  bool decode_segment(const Geometry& g, Handoff&& to);
  void decode_mcu_at(int16_t* mcu);
  void decode_mcu(int n);
  void transform_batch(int n);
  void dequantise_transform(const int16_t* coefficients, int16_t* samples, int mcus) const;
  void plan_wide_dequant(const CodecParams& c, int n);
  void emit_mcus(const int16_t* samples, uint8_t* work, uint8_t* const* rows, int row_count,
                 uint32_t x, int count, uint32_t x_image);
  void clear_blocks(int16_t* coefficients, int mcus) const;
  // With threads.
  Status start_threads();
  void stop_threads();
  void decode_ahead(Geometry g, bool stop_at_damage);
  bool post_record(ChunkKind kind, bool last = false, Status status = st::ok);
  Status next_band_threaded(uint8_t* const* rows, Rect& band,
                            const std::function<void()>& while_converting,
                            const uint8_t* const* previous);
  void convert_chunk(const Chunk& chunk, uint8_t* const* rows, const uint8_t* const* previous,
                     int worker);

  static constexpr int kBatchMcus = 16;  // MCUs transformed and converted in one kernel call

  EngineOptions requested_;  // as given; options_ holds those of the picture in hand
  EngineOptions options_;
  bool started_ = false;
  bool image_done_ = false;
  bool stop_at_damage_ = false;  // in the first band (the entropy thread has a copy of its own)
  bool stopped_at_damage_ = false;
  CodecParams params_;
  DecodeInfo info_;
  Geometry geo_;
  std::optional<ContainerFormat> container_;  // of the parameter block, from the start
  Conversion conv_;
  ColourOutput out_;
  DecodeKernels kernels_{};
  McuDequantTables mcu_tables_{};
  int mcu_blocks_ = 3;      // blocks per MCU in the batch: 1 for grey output, else luma + 2
  bool reference_ = true;   // the block-by-block entropy decoder, as the scalar level
  int decoded_blocks_ = 3;  // blocks decoded per MCU (the components' blocks)
  static constexpr int kMcuBlocks = 10;  // blocks of an MCU, as JPEG bounds them
  uint8_t block_component_[kMcuBlocks] = {};
  const ComponentTables* block_tables_[kMcuBlocks] = {};
  int components_ = 3;  // decoded
  TableSlots slots_;
  JpegFrame frame_;  // of a JFIF stream
  // A JFIF frame with quantisers above 255: every block dequantised through these first.
  bool wide_ = false;
  WideDequant wide_tables_[4];
  const WideDequant* wide_blocks_[kMcuBlocks] = {};
  // A JFIF frame decoded whole into its coefficients first (progressive, or in several scans),
  // its MCUs then fetched in the band walk's order.
  bool whole_ = false;
  FrameCoefficients frame_coefficients_;
  static constexpr int kMaxScans = 1000;
  ComponentTableNumbers numbers_;
  ComponentTables comp_[4];
  TileArrays tiles_;
  uint32_t tile_ = 0;
  const char* damage_ = nullptr;  // of the scans before the current one
  // With threads: what the entropy decoder's thread had met by the end of the last band handed
  // over (its own state is its thread's).
  const char* band_damage_ = nullptr;
  InputSource input_;
  ScanDecoder scan_;
  // samples (the reference: coefficients too)
  alignas(32) int16_t batch_[kBatchMcus * kMcuBlocks * 64] = {};
  alignas(32) int16_t coefficients_[kBatchMcus * kMcuBlocks * 64] = {};
  uint8_t work_[32 * 32 * 4] = {};  // one MCU at 4 bytes a pixel, for MCUs past an edge
  // With more than one thread: the entropy decoder runs ahead on a thread of its own into the
  // ring of chunks, and next_band has the pool transform and convert the band's chunks, each
  // thread with samples and a work area of its own.
  static constexpr int kRingChunks = 64;
  // The threads that transform and convert: the entropy decoder takes the most time of the
  // stages, and more of them would only wait for it.
  static constexpr int kConsumers = 3;
  struct WorkerBuffers {
    alignas(32) int16_t samples[kBatchMcus * kMcuBlocks * 64];
    uint8_t work[32 * 32 * 4];
  };
  std::unique_ptr<platform::WorkerPool> pool_;
  std::vector<std::unique_ptr<WorkerBuffers>> buffers_;
  ChunkRing ring_;
  std::thread ahead_;
};
