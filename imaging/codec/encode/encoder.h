// The encoder: one object per image. start() takes a copy of the codec parameter block, checks it,
// plans the bands and tiles, builds every table and writes the container's headers through the
// output window; feed_band() then encodes the bands of rows that the driver hands over, MCU row
// by MCU row, into Huffman-coded data, and after the last one writes the container's trailer.
// With more than one thread each band's MCUs are coded in stripes side by side and spliced in
// order (stripe_coder.h), a band's stripes while the pool codes the next band; the bytes are
// those of one thread.
//
// In: the parameter block (its write callback receives every byte) and bands of rows as the
// rectangles it asks for. Out: the coded file through the callback; the block gets the band size,
// the tile count and the tile arrays. State: the copy of the block, the geometry, the tables, the
// DC predictions, the bit writer, the output window and the threads, from start() to the end of
// the image or
// an abort (the tile arrays until the next start or the encoder's end); calling it out of order
// gives -31 (start twice), -30 (feed unstarted) or -57 (abort unstarted).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/engine_options.h"
#include "imaging/codec/common/geometry.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/container/container.h"
#include "imaging/codec/encode/colour_convert.h"
#include "imaging/codec/encode/encode_kernels.h"
#include "imaging/codec/encode/entropy_encode.h"
#include "imaging/codec/encode/mcu_batch.h"
#include "imaging/codec/encode/output_window.h"
#include "imaging/codec/encode/quality.h"
#include "imaging/codec/encode/stripe_coder.h"
#include "imaging/platform/worker_pool.h"

class Encoder {
 public:
  // The options from SQZ4_SIMD and SQZ4_THREADS, or the caller's.
  Encoder() : Encoder(engine_options_from_environment()) {}
  explicit Encoder(const EngineOptions& options) : requested_(options), options_(options) {}
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Whether start would find a pixel layout and bands for these parameters; ok, or start's
  // status. The band size goes into params.
  static Status check_bands(CodecParams& params);
  // Starts an encode: fills in the caller's band size, tile count and tile arrays. -31 when
  // started.
  Status start(CodecParams& params);
  // Work the pool's threads do besides coding a band (reading the next band's rows): parts() is
  // told the band that feed_band will name next (left 1 and right 0 when there is none) and
  // gives the number of parts, then each part runs once, on any of the threads, before the
  // band's stripes are taken.
  struct SideWork {
    std::function<int(const Rect& next)> parts;
    std::function<void(int part)> run;
  };
  // rows holds one pointer per row of band (left, top, right, bottom, inclusive); on return band
  // names the next band wanted, or left 1 and right 0 when the image is complete. With threads,
  // side (when given) is done while the band is coded; with one thread it is not.
  Status feed_band(const uint8_t* const* rows, Rect& band, const SideWork* side = nullptr);
  // Whether bands are coded on a pool of threads (and feed_band does side work).
  bool threaded() const { return pool_ != nullptr; }
  // Ends an encode after an error; -57 when none is in progress.
  Status abort();

 private:
  // Room beyond the blocks' margins an MCU may need: the pending bits (8 bytes, stuffed), a
  // restart marker's padding byte and code.
  static constexpr int kMcuSlack = 64;
  // Unstuffed bytes of a stripe spliced at a time (they take at most twice as many).
  static constexpr size_t kSpliceBytes = 4096;

  Status describe_pixels();
  void widen_bands();
  Status prepare_tables();
  void choose_converter();
  void prepare_threads();
  Status prepare_tiles();
  Status write_headers();

  bool segment_in_band(const Rect& band) const;
  SegmentRows segment_rows(const uint8_t* const* rows, const Rect& band) const;
  Status feed_serial(const uint8_t* const* rows, Rect& band, bool& finished);
  Status feed_striped(const uint8_t* const* rows, Rect& band, bool& finished, const SideWork* side);
  uint32_t collect_segments(const uint8_t* const* rows, const Rect& band);
  Rect band_after_segments() const;
  Status code_stripes(uint32_t total, const SideWork* side, int side_parts,
                      const std::function<void()>& first);
  Status encode_segment(const SegmentRows& segment);
  Status code_mcus(const int16_t* blocks, const uint64_t* nonzero, int n);
  Status code_mcu_reference(const int16_t* blocks);
  void count_mcus(int n);
  struct StripeSet;
  Status splice_set(const StripeSet& set, Rect& band, bool& finished);
  Status splice_held();
  Status splice(const Stripe& stripe, const std::vector<BandSegment>& segments, Rect& band,
                bool& finished);
  Status append_stripe_bits(const uint8_t* bytes, uint64_t bits);
  Status write_marker(uint8_t code);
  Status end_tile(SegmentStep next, Rect& band, bool& finished);
  Status begin_mcu(bool& staged);
  Status end_mcu(bool staged);
  Status start_tile();
  Status flush_bits();
  Status finish_image(Rect& band);
  void reset_predictions();
  Status fail(Status s);

  EngineOptions requested_;  // as given; options_ holds those of the picture in hand
  EngineOptions options_;
  bool started_ = false;
  CodecParams params_;
  Geometry geo_;
  Conversion conv_;
  McuTransform transform_;
  bool reference_ = true;  // the reference Huffman coder (block by block), as the scalar level
  McuCoding coding_;
  int components_ = 3;
  uint16_t bits_per_pixel_ = 24;
  uint8_t scaled_[4][64] = {};
  EncoderTable quant_[4] = {};  // per component (equal tables share one built from the same data)
  HuffmanCodes dc_[4], ac_[4];
  PackedCodes dc_packed_[4], ac_packed_[4];
  int16_t prediction_[4] = {};
  uint16_t restart_countdown_ = 0;
  uint8_t restart_index_ = 0;
  TileArrays tiles_;
  uint32_t tile_ = 0;  // index of the current tile
  OutputWindow window_;
  BitWriter bits_;
  McuBatch batch_;
  uint8_t staging_[kMaxMcuBlocks * kBlockMargin + kMcuSlack] = {};
  // With more than one thread: the pool, a batch per thread, two sets of a few stripes per
  // thread (a thread that starts late takes fewer) with their band's segments, and the restart
  // state and predictions that the next band starts with. A band is coded into one set while
  // the calling thread splices the set of the band before, which it holds till then (all but
  // the picture's last band).
  static constexpr int kStripesPerThread = 4;
  struct StripeSet {
    std::vector<std::unique_ptr<Stripe>> stripes;
    std::vector<BandSegment> segments;
    int count = 0;  // stripes coded
  };
  std::unique_ptr<platform::WorkerPool> pool_;
  std::vector<std::unique_ptr<McuBatch>> batches_;
  StripeSet sets_[2];
  int set_ = 0;        // the set the next band is coded into
  bool held_ = false;  // the other set holds a band not yet spliced
  StripeSetup carry_;
  std::optional<ContainerFormat> container_;  // of the parameter block, from the start
};
