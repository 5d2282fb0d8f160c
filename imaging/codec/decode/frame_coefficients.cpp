/*
 * Decodes the scans of a JPEG frame into quantised coefficients for the whole picture, so that
 * later scans can refine what earlier ones left. start must come first, as it fixes the layout of
 * blocks and the memory for it; decode_scan then runs once per scan, and mcu reads the result
 * back. One MCU row is held at a time: load_row writes a changed row back before it fetches
 * another, and both decoding and reading go through it. The first damage met is kept and decoding
 * goes on, so a broken scan still leaves a picture.
 */
#include "imaging/codec/decode/frame_coefficients.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/table_helpers.h"

namespace {

// In bytes. At three components with 2 x 2 luma, an MCU of 256 pixels takes 6 x 128 = 768 bytes,
// so the bound is reached at about 89 million pixels.
constexpr uint64_t kMemoryBound = uint64_t{256} << 20;  // coefficients kept without a store
// The blocks a frame may have beyond what its data could describe: every block of a component
// takes at least one bit of a DC scan.
constexpr uint64_t kBlocksPerByte = 8;
// Keeps the test from refusing small files: 1000 bytes of input allow 8 x 1000 + 16384 = 24384
// blocks.
constexpr uint64_t kSpareBlocks = uint64_t{1} << 14;
// Scans of the whole picture the frame's scans may add up to (a scan of one component counts its
// part): those beyond are passed over, as a file of many empty scans would otherwise cost a pass
// over the picture each. libjpeg's own progressions take 10.
constexpr uint64_t kMostPasses = 100;

using entropy_detail::consume;
using entropy_detail::extend;

// The next n bits (0 to 16).
inline uint32_t take_bits(BitReader& r, BitReader::Window& s, int n) {
  // Not just a shortcut: the shift below would be by 64, which is undefined for a 64-bit value.
  if (n == 0) return 0;
  r.refill(s);
  const uint32_t v = static_cast<uint32_t>(s.bits >> (64 - n));
  consume(s, n);
  return v;
}

inline int take_symbol(BitReader& r, BitReader::Window& s, const std::vector<uint16_t>& lut,
                       int lookahead) {
  uint32_t w;
  int length;
  const int symbol = entropy_detail::decode_symbol(r, s, lut, lookahead, w, length);
  consume(s, length);
  return symbol;
}

uint32_t ceil_div(uint32_t a, uint32_t b) {
  return (a + b - 1) / b;
}

}  // namespace

Status FrameCoefficients::start(const CodecParams& c, int components, const CoefficientStore* store,
                                int64_t input_length) {
  release();
  components_ = components;
  mcu_blocks_ = 0;
  dirty_ = run_past_block_ = false;
  damage_ = nullptr;
  int hmax = 1, vmax = 1;
  for (int k = 0; k < components; ++k) {
    // The only component of a frame is coded one block at a time whatever its factors say, so its
    // MCU is a single block.
    h_[k] = components == 1 ? 1 : c.h_sampling[k];
    v_[k] = components == 1 ? 1 : c.v_sampling[k];
    hmax = std::max(hmax, h_[k]), vmax = std::max(vmax, v_[k]);
  }
  mcus_across_ = ceil_div(c.width, 8u * hmax);
  mcu_rows_ = ceil_div(c.height, 8u * vmax);
  uint64_t blocks = 0;
  for (int k = 0; k < components; ++k) {
    first_[k] = mcu_blocks_;
    mcu_blocks_ += h_[k] * v_[k];
    // Counts only blocks that hold picture, without the padding of the last MCU. At width 17 with
    // luma factor 2 and chroma factor 1, luma has 3 blocks across and chroma ceil(9 / 8) = 2,
    // while the 2 MCUs across have room for 4 luma blocks.
    blocks_across_[k] = ceil_div(ceil_div(uint32_t{c.width} * h_[k], hmax), 8);
    blocks_down_[k] = ceil_div(ceil_div(uint32_t{c.height} * v_[k], vmax), 8);
    blocks += uint64_t{blocks_across_[k]} * blocks_down_[k];
  }
  blocks_ = blocks;
  blocks_decoded_ = 0;
  if (input_length >= 0 &&
      blocks > kBlocksPerByte * static_cast<uint64_t>(input_length) + kSpareBlocks)
    return st::bad_file;
  const uint64_t row_values = uint64_t{mcus_across_} * mcu_blocks_ * 64;
  row_bytes_ = static_cast<uint32_t>(row_values * 2);
  try {
    row_.assign(row_values, 0);
    if (store && store->allocate) {
      // Set before the call, so that release() reaches the store even when allocate fails.
      store_ = store;
      return store->allocate(store->context, mcu_rows_, row_bytes_);
    }
    if (row_values * 2 * mcu_rows_ > kMemoryBound) return st::no_memory;
    // The zeros matter: a first AC pass writes only the coefficients its codes name, and a
    // refinement pass tells old coefficients from new ones by whether they are zero.
    memory_.assign(row_values * mcu_rows_, 0);
  } catch (const std::bad_alloc&) {
    return st::no_memory;
  }
  return st::ok;
}

// A changed row still held is dropped, not written; decode_scan has flushed by the time it
// succeeds.
void FrameCoefficients::release() {
  if (store_ && store_->release) store_->release(store_->context);
  store_ = nullptr;
  memory_ = {};
  row_ = {};
  current_row_ = -1;
}

Status FrameCoefficients::flush() {
  if (!dirty_ || current_row_ < 0) return st::ok;
  // Cleared before the write, so a row whose write fails is not tried again.
  dirty_ = false;
  const auto row = static_cast<uint32_t>(current_row_);
  if (store_)
    return store_->write(store_->context, row, reinterpret_cast<const uint8_t*>(row_.data()));
  std::memcpy(memory_.data() + row_.size() * row, row_.data(), row_bytes_);
  return st::ok;
}

Status FrameCoefficients::load_row(uint32_t row) {
  if (current_row_ == row) return st::ok;
  SQZ_TRY(flush());
  // No row counts as held while the buffer is being filled; after a failed read the next call
  // fetches again instead of trusting a partly filled buffer.
  current_row_ = -1;
  if (store_) {
    SQZ_TRY(store_->read(store_->context, row, reinterpret_cast<uint8_t*>(row_.data())));
  } else {
    std::memcpy(row_.data(), memory_.data() + row_.size() * row, row_bytes_);
  }
  current_row_ = row;
  return st::ok;
}

// The pointer leads into the one row held, so it is good only until another row is loaded or the
// frame is released. The MCU's blocks follow one another from there.
const int16_t* FrameCoefficients::mcu(uint32_t row, uint32_t column) {
  if (row >= mcu_rows_ || column >= mcus_across_ || load_row(row) != st::ok) return nullptr;
  return block_at(column, 0);
}

void FrameCoefficients::note_data_end() {
  note(damage_text::data_ends_early);
}

uint64_t FrameCoefficients::scan_blocks(const ScanHeader& scan) const {
  uint64_t n = 0;
  for (int j = 0; j < scan.count; ++j)
    n += uint64_t{blocks_across_[scan.component[j]]} * blocks_down_[scan.component[j]];
  return n;
}

Status FrameCoefficients::check_scan(const ScanHeader& scan, bool progressive) const {
  if (!progressive) return st::ok;
  // A DC scan may hold several components but no AC coefficient; an AC scan has exactly one
  // component and a band within 1 to 63.
  const bool dc = scan.ss == 0;
  if (dc ? scan.se != 0 : (scan.se < scan.ss || scan.se > 63 || scan.count != 1))
    return st::bad_file;
  // A refinement adds exactly one bit: after a pass with al 2, the next has ah 2 and al 1.
  if ((scan.ah != 0 && scan.al != scan.ah - 1) || scan.al > 13) return st::bad_file;
  return st::ok;
}

Status FrameCoefficients::prepare_tables(const ScanHeader& scan, const CodecParams& c, Pass pass) {
  // A DC refinement consists of plain bits, so it needs no table. The lookups are built again for
  // each scan, from the tables the parameter block holds at that time.
  const bool dc = pass == Pass::sequential || pass == Pass::dc_first;
  const bool ac = pass == Pass::sequential || pass == Pass::ac_first || pass == Pass::ac_refine;
  for (int j = 0; j < scan.count; ++j) {
    const int k = scan.component[j];
    if (dc) {
      if (!c.dc_tables[k]) return st::bad_dc_table;
      SQZ_TRY(check_huffman_code(kDcClass, c.dc_tables[k]));
      tables_[k].dc_lookup = huffman_lookup(c.dc_tables[k], kDcLookahead);
    }
    if (ac) {
      if (!c.ac_tables[k]) return st::bad_ac_table;
      SQZ_TRY(check_huffman_code(kAcClass, c.ac_tables[k]));
      tables_[k].ac_lookup = huffman_lookup(c.ac_tables[k], kAcLookahead);
    }
  }
  return st::ok;
}

// Where the data has ended, the rest of the scan leaves its blocks as they are (as libjpeg does):
// the picture so far.
bool FrameCoefficients::data_ended() const {
  // A marker does not count as the end here: a restart marker stands in the middle of a scan, and
  // unit_start passes it.
  const BitReader::Shortfall s = reader_.shortfall();
  return s == BitReader::Shortfall::at_end || s == BitReader::Shortfall::at_limit;
}

// Before each unit of the scan (an MCU, or a block of a scan of one component): at a restart
// point the bytes up to the next marker are passed over, a restart marker too, and the
// predictions and the run of empty blocks start again (another marker is left where it stands).
void FrameCoefficients::unit_start(uint16_t interval) {
  // With an interval of 4 this acts before the fifth and ninth units, never before the first; an
  // interval of 0 means no restarts.
  if (interval != 0 && units_ != 0 && units_ % interval == 0) {
    if (reader_.drop_to_marker()) note(damage_text::bytes_before_restart);
    if (reader_.at_restart_marker()) reader_.pass_marker();
    std::fill(std::begin(prediction_), std::end(prediction_), 0);
    eob_run_ = 0;
  }
  ++units_;
}

void FrameCoefficients::ac_first(BitReader::Window& s, int16_t* block, int component,
                                 const ScanHeader& scan) {
  // An earlier code declared this block's band empty, so no bits are read for it.
  if (eob_run_ > 0) {
    --eob_run_;
    return;
  }
  const std::vector<uint16_t>& lut = tables_[component].ac_lookup;
  for (int k = scan.ss; k <= scan.se; ++k) {
    const int rs = take_symbol(reader_, s, lut, kAcLookahead);
    const int r = rs >> 4, size = rs & 15;
    if (size != 0) {
      // The run may lead past the band in damaged data, so k is checked before it indexes the
      // zigzag table.
      k += r;
      if (k > scan.se) {
        run_past_block_ = true;
        return;
      }
      const int value = extend(take_bits(reader_, s, size), size);
      block[kZigzag[k]] = static_cast<int16_t>(value * (1 << scan.al));
    } else if (r == 15) {
      // With the loop's own step this passes 16 zeros.
      k += 15;
    } else {
      // The run counts this block too, hence the - 1: r = 2 with extra bits 3 means 4 + 3 = 7
      // blocks, of which 6 are still to come.
      eob_run_ = (1u << r) + take_bits(reader_, s, r) - 1;
      return;
    }
  }
}

// A refinement bit for each coefficient already non-zero that the codes pass over, a new
// coefficient of +-1 << al where a code says so.
void FrameCoefficients::ac_refine(BitReader::Window& s, int16_t* block, int component,
                                  const ScanHeader& scan) {
  const int p1 = 1 << scan.al, m1 = -p1;
  auto refine = [&](int16_t& coefficient) {
    // The bit is read first, as it is in the data whatever the coefficient holds. The step goes
    // away from zero: at al 0, 6 becomes 7 and -6 becomes -7.
    if (take_bits(reader_, s, 1) && (coefficient & p1) == 0)
      coefficient = static_cast<int16_t>(coefficient + (coefficient >= 0 ? p1 : m1));
  };
  int k = scan.ss;
  if (eob_run_ == 0) {
    const std::vector<uint16_t>& lut = tables_[component].ac_lookup;
    for (; k <= scan.se; ++k) {
      const int rs = take_symbol(reader_, s, lut, kAcLookahead);
      int r = rs >> 4;
      int value = 0;
      if ((rs & 15) != 0) {
        // The sign bit stands before the refinement bits of the coefficients passed over, so it
        // has to be read before the loop below.
        value = take_bits(reader_, s, 1) ? p1 : m1;
      } else if (r != 15) {
        // No - 1 as in ac_first: the rest of this block is still refined below, and the block is
        // counted off there.
        eob_run_ = (1u << r) + take_bits(reader_, s, r);
        break;
      }
      // Only zero coefficients use up the run; non-zero ones take a refinement bit each. For r =
      // 15 without a value it stops on the sixteenth zero, which the outer loop then steps over.
      for (; k <= scan.se; ++k) {
        int16_t& coefficient = block[kZigzag[k]];
        if (coefficient != 0) {
          refine(coefficient);
        } else if (--r < 0) {
          break;
        }
      }
      if (value != 0 && k <= scan.se) block[kZigzag[k]] = static_cast<int16_t>(value);
    }
  }
  if (eob_run_ > 0) {
    for (; k <= scan.se; ++k) {
      int16_t& coefficient = block[kZigzag[k]];
      if (coefficient != 0) refine(coefficient);
    }
    --eob_run_;
  }
}

void FrameCoefficients::decode_block(Pass pass, int16_t* block, int component,
                                     const ScanHeader& scan) {
  BitReader::Window s = reader_.take();
  switch (pass) {
    case Pass::sequential:
      // A sequential scan replaces the block; the other passes build on what earlier scans left in
      // it.
      std::memset(block, 0, 64 * sizeof(int16_t));
      entropy_detail::decode_block_reference(reader_, s, block, prediction_[component],
                                             tables_[component], run_past_block_);
      break;
    case Pass::dc_first: {
      const int size = take_symbol(reader_, s, tables_[component].dc_lookup, kDcLookahead);
      const int diff = size == 0 || size > 15 ? 0 : extend(take_bits(reader_, s, size), size);
      prediction_[component] = static_cast<int16_t>(prediction_[component] + diff);
      // The prediction stays unscaled and only the stored value is shifted: a prediction of 5 at
      // al 1 is stored as 10.
      block[0] = static_cast<int16_t>(prediction_[component] * (1 << scan.al));
      break;
    }
    case Pass::dc_refine:
      // Setting the bit is right for negative values too, in two's complement: -4 with bit 0 set
      // is -3.
      if (take_bits(reader_, s, 1)) block[0] = static_cast<int16_t>(block[0] | (1 << scan.al));
      break;
    case Pass::ac_first:
      ac_first(s, block, component, scan);
      break;
    case Pass::ac_refine:
      ac_refine(s, block, component, scan);
      break;
  }
  reader_.give(s);
}

Status FrameCoefficients::decode_interleaved(const ScanHeader& scan, Pass pass, uint16_t interval) {
  for (uint32_t row = 0; row < mcu_rows_; ++row) {
    SQZ_TRY(load_row(row));
    // Set before decoding, so a return at the end of the data still leaves the row to be flushed
    // by decode_scan.
    dirty_ = true;
    for (uint32_t column = 0; column < mcus_across_; ++column) {
      if (data_ended()) return st::ok;
      unit_start(interval);
      for (int j = 0; j < scan.count; ++j) {
        const int k = scan.component[j];
        for (int y = 0; y < v_[k]; ++y)
          for (int x = 0; x < h_[k]; ++x)
            decode_block(pass, block_at(column, first_[k] + y * h_[k] + x), k, scan);
      }
    }
  }
  return st::ok;
}

// A scan of one component of several: its own blocks, row by row, not the MCUs' padding.
Status FrameCoefficients::decode_component(const ScanHeader& scan, Pass pass, uint16_t interval) {
  const int k = scan.component[0];
  for (uint32_t by = 0; by < blocks_down_[k]; ++by) {
    SQZ_TRY(load_row(by / static_cast<uint32_t>(v_[k])));
    dirty_ = true;
    // Finds a block's place in the interleaved order. With factors 2 x 2, block column 5 of block
    // row 3 lies in MCU row 1, MCU column 2, as block 2 + 1 = 3 of the component.
    const int within = static_cast<int>(by % static_cast<uint32_t>(v_[k])) * h_[k];
    for (uint32_t bx = 0; bx < blocks_across_[k]; ++bx) {
      if (data_ended()) return st::ok;
      unit_start(interval);
      const uint32_t column = bx / static_cast<uint32_t>(h_[k]);
      const int index = first_[k] + within + static_cast<int>(bx % static_cast<uint32_t>(h_[k]));
      decode_block(pass, block_at(column, index), k, scan);
    }
  }
  return st::ok;
}

Status FrameCoefficients::decode_scan(InputSource& in, const ScanHeader& scan, const CodecParams& c,
                                      bool progressive) {
  Pass pass = Pass::sequential;
  if (progressive) {
    if (scan.ss == 0)
      pass = scan.ah == 0 ? Pass::dc_first : Pass::dc_refine;
    else
      pass = scan.ah == 0 ? Pass::ac_first : Pass::ac_refine;
  }
  // Checked before the tables and the data are touched, so a scan over the limit costs no pass
  // over the picture.
  if (blocks_decoded_ + scan_blocks(scan) > kMostPasses * blocks_) {
    note(damage_text::data_past_picture);
    return st::ok;
  }
  blocks_decoded_ += scan_blocks(scan);
  SQZ_TRY(prepare_tables(scan, c, pass));
  const uint8_t* data;
  uint32_t n;
  bool end;
  SQZ_TRY(in.next_run(data, n, end));
  reader_.start(in, data, n);
  std::fill(std::begin(prediction_), std::end(prediction_), 0);
  eob_run_ = 0;
  units_ = 0;
  // A frame of one component takes the other path, where its MCU is one block and both orders are
  // the same.
  if (scan.count == 1 && components_ > 1)
    SQZ_TRY(decode_component(scan, pass, c.restart_interval));
  else
    SQZ_TRY(decode_interleaved(scan, pass, c.restart_interval));
  // Writes the last row, which no further load_row would push out.
  SQZ_TRY(flush());
  switch (reader_.shortfall()) {
    case BitReader::Shortfall::at_end:
    case BitReader::Shortfall::at_limit:
      note(damage_text::data_ends_early);
      break;
    case BitReader::Shortfall::at_marker:
      note(damage_text::marker_in_data);
      break;
    case BitReader::Shortfall::none:
      break;
  }
  if (run_past_block_) note(damage_text::run_past_block);
  // Back to the marker behind the data (its 0xFF when the reader stopped on its code).
  const int64_t at = in.position() - reader_.unread_in_run() - (reader_.marker_met() ? 1 : 0);
  // Only ever steps back: at position 1000 with 24 bytes unread and a marker met, it returns to
  // 975.
  if (at >= 0 && at < in.position()) return in.position_at(at);
  return st::ok;
}
