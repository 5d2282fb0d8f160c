// Row sources and row sinks: how pictures travel between the raster formats and the codecs.
//
// A RowSource hands the compression engine the rows of one source picture: start() is asked for
// an order and tells what the rows are, then read_rows() delivers them one after another in the
// order start() names, each row width x (depth / 8) bytes of blue, green, red (or one grey byte,
// or 5-5-5 words).
// A RowSink takes the rows of one decoded picture: start() with the picture's facts, then
// write_rows() in decode order, then finish() once the last row is in; a sink that writes a file
// owns it until finish() (or its destruction, after a failure).
// Both are called once per band of rows, never per pixel.
// State: none.
#pragma once

#include <cstdint>

#include "imaging/base/status.h"

// What a row source's rows are.
struct SourceFacts {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t depth = 24;     // bits per pixel of the rows delivered: 8, 16, 24 or 32
  bool grey = false;      // 8-bit rows are grey levels
  bool top_down = false;  // the first row delivered is the top row
  // Header fields that a ZUNT file copies from its source: a TGA file's own; zero otherwise.
  uint8_t image_type = 0;
  uint16_t map_first = 0;
  uint16_t map_length = 0;
  uint8_t map_entry_bits = 0;
  uint16_t x_origin = 0;
  uint16_t y_origin = 0;
  uint8_t descriptor = 0;
};

// The order in which a row source is asked to deliver its rows.
enum class RowOrder : uint8_t {
  source,     // the source's own: a TGA file's order, bottom row first for a loaded record
  top_first,  // the top row first, whatever the source's own order
};

class RowSource {
 public:
  virtual ~RowSource() = default;
  // Opens the rows and describes them; facts.top_down tells the order they will come in.
  virtual Status start(SourceFacts& facts, RowOrder order) = 0;
  // The next n rows, one after another; short_read when the source cannot deliver them.
  virtual Status read_rows(uint8_t* rows, uint32_t n) = 0;
  // A source whose rows lie at known places of a file can read any of them, from several threads
  // at once: read_rows_at puts the n rows that read_rows would deliver from the first-th on
  // (counting from the first row delivered) into rows[0] to rows[n - 1], and skip_rows then
  // moves read_rows past rows read so. Others say no, and fail both.
  virtual bool reads_rows_at() const { return false; }
  virtual Status read_rows_at(uint32_t first, uint8_t* const* rows, uint32_t n) const {
    static_cast<void>(first), static_cast<void>(rows), static_cast<void>(n);
    return st::failed;
  }
  virtual Status skip_rows(uint32_t n) {
    static_cast<void>(n);
    return st::failed;
  }
};

// What a decoded picture is, as a row sink is told it.
struct PictureFacts {
  uint16_t width = 0;
  uint32_t height = 0;    // rows that will be written (after any doubling of rows)
  int pixel_bytes = 3;    // of the rows written: 1 grey, 2 (5-5-5), 3 or 4 (blue, green, red)
  bool grey = false;      // one component
  bool top_down = false;  // the first row written is the top row
  const uint8_t* palette = nullptr;  // 256 entries of red, green, blue when the file carries one
                                     // (or the grey ramp for grey pictures); none otherwise
  // Header fields a ZUNT file carries for its TGA target; zero for other containers.
  uint16_t x_origin = 0;
  uint16_t y_origin = 0;
  uint8_t descriptor = 0;
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual Status start(const PictureFacts& facts) = 0;
  // n rows, one after another, width x pixel_bytes bytes each.
  virtual Status write_rows(const uint8_t* rows, uint32_t n) = 0;
  // After the last row: completes the target.
  virtual Status finish() = 0;
};
