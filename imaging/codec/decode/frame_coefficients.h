// The whole-picture coefficients of a JFIF frame that cannot be decoded MCU row by MCU row: a
// progressive frame (spectral selection and successive approximation, in any number of scans)
// or a sequential one whose components come in scans of their own. Every scan is decoded into
// the rows of a coefficient store (one MCU row each: its MCUs' blocks of quantised coefficients in
// natural order, the blocks of an MCU in the order an interleaved scan decodes them); then the
// decoder reads the rows back for the inverse transform and the colour output, MCU by MCU.
//
// In: the frame's size, components and factors, the scan headers and their tables, the input at
// each scan's data. Out: the quantised coefficients of each MCU, and the first damage met. State:
// the layout, the store (or memory of its own), one row held, the bit reader and the scan's
// predictions and run of empty blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/base/status.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/decode/bit_reader.h"
#include "imaging/codec/decode/coefficient_store.h"
#include "imaging/codec/decode/entropy_decode.h"
#include "imaging/codec/decode/input_source.h"
#include "imaging/codec/decode/jpeg_frame.h"

class FrameCoefficients {
 public:
  FrameCoefficients() = default;
  FrameCoefficients(const FrameCoefficients&) = delete;
  FrameCoefficients& operator=(const FrameCoefficients&) = delete;
  ~FrameCoefficients() { release(); }

  // Lays out and allocates the rows of a frame of components components (factors of the block,
  // 1 x 1 for one component). store may be null (memory of our own, up to a bound). A frame
  // larger than input_length bytes (when known) could describe is refused (bad_file).
  Status start(const CodecParams& c, int components, const CoefficientStore* store,
               int64_t input_length);
  // Checks a scan header against the frame: bad_file for a progression JPEG does not allow.
  Status check_scan(const ScanHeader& scan, bool progressive) const;
  // Decodes one scan from the input at its data, with the block's tables; the input is left at
  // the marker behind the data. Fails only where the store fails or a table is invalid.
  Status decode_scan(InputSource& in, const ScanHeader& scan, const CodecParams& c,
                     bool progressive);
  // The data ended before the frame did.
  void note_data_end();
  // Scans are left behind the ones decoded.
  void note_scans_passed_over() { note(damage_text::data_past_picture); }
  // The blocks of the MCU at an MCU row and column; null where the store failed.
  const int16_t* mcu(uint32_t row, uint32_t column);
  const char* damage() const { return damage_; }
  void release();

 private:
  enum class Pass { sequential, dc_first, dc_refine, ac_first, ac_refine };
  Status load_row(uint32_t row);
  Status flush();
  int16_t* block_at(uint32_t column, int index) {
    return row_.data() + (size_t{column} * mcu_blocks_ + static_cast<size_t>(index)) * 64;
  }
  Status prepare_tables(const ScanHeader& scan, const CodecParams& c, Pass pass);
  void unit_start(uint16_t interval);
  bool data_ended() const;
  uint64_t scan_blocks(const ScanHeader& scan) const;
  void decode_block(Pass pass, int16_t* block, int component, const ScanHeader& scan);
  void ac_first(BitReader::Window& s, int16_t* block, int component, const ScanHeader& scan);
  void ac_refine(BitReader::Window& s, int16_t* block, int component, const ScanHeader& scan);
  Status decode_interleaved(const ScanHeader& scan, Pass pass, uint16_t interval);
  Status decode_component(const ScanHeader& scan, Pass pass, uint16_t interval);
  void note(const char* text) {
    if (!damage_) damage_ = text;
  }

  int components_ = 0;
  int h_[4] = {}, v_[4] = {}, first_[4] = {};
  uint32_t blocks_across_[4] = {}, blocks_down_[4] = {};
  uint32_t mcus_across_ = 0, mcu_rows_ = 0;
  int mcu_blocks_ = 0;
  uint32_t row_bytes_ = 0;
  uint64_t blocks_ = 0, blocks_decoded_ = 0;  // of the frame; over its scans so far
  const CoefficientStore* store_ = nullptr;
  std::vector<int16_t> memory_;  // without a store
  std::vector<int16_t> row_;
  int64_t current_row_ = -1;
  bool dirty_ = false;
  ComponentTables tables_[4];
  BitReader reader_;
  int16_t prediction_[4] = {};
  uint32_t eob_run_ = 0;
  uint32_t units_ = 0;
  bool run_past_block_ = false;
  const char* damage_ = nullptr;
};
