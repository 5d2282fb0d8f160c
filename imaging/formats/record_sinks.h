// Row sinks that keep a decoded picture in an image record, for the writers that need the whole
// picture (every 8-bit output): one as 16-bit colour codes for the reduction to 256 colours, one
// as 8-bit palette indices.
//
// In: rows in decode order, width x pixel_bytes bytes each (blue, green, red first). Out: the
// record, created at start() with storage from the memory services: line height - 1 receives the
// first row written, the lines below it the rows after it (the record's orientation, which the
// procedure sets, tells the writers which way that runs). State: the record's next line; a sink
// destroyed without finish() (a failed decode) releases the record's storage.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/base/damage_note.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/row_io.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

class RecordSinkBase : public RowSink {
 public:
  // Rows past the record's last line are dropped, and noted in damage when there is one.
  RecordSinkBase(ImageRecord& record, MemoryServices& services, DamageNote* damage = nullptr)
      : record_(record), services_(services), damage_(damage) {}
  ~RecordSinkBase() override;
  RecordSinkBase(const RecordSinkBase&) = delete;
  RecordSinkBase& operator=(const RecordSinkBase&) = delete;
  Status finish() override;

 protected:
  // Creates the record's image of the picture's size at bits per pixel in extended memory.
  Status create(const PictureFacts& facts, uint16_t bits);
  // Stores the next line; lines past the last (line 0) are dropped.
  Status store(const uint8_t* line, uint32_t count);

  ImageRecord& record_;
  uint32_t width_ = 0;
  int pixel_bytes_ = 3;

 private:
  MemoryServices& services_;
  DamageNote* damage_;
  int32_t next_line_ = -1;
  bool created_ = false;
  bool finished_ = false;
};

// Colour codes (image_flag::colour_codes), 16 bits a pixel: the top five bits of each channel,
// all that the reduction to 256 colours reads of a pixel, in two thirds of the room of 24-bit
// pixels. The rows must be of 3 or 4 bytes a pixel (failed otherwise).
class RecordColourCodeSink final : public RecordSinkBase {
 public:
  using RecordSinkBase::RecordSinkBase;
  Status start(const PictureFacts& facts) override;
  Status write_rows(const uint8_t* rows, uint32_t n) override;

 private:
  std::vector<uint8_t> codes_;  // one line
};

// Palette indices: each pixel mapped to the nearest colour of the picture's palette, or for a grey
// picture its grey level; the record gets the 256-entry palette.
class RecordIndexSink final : public RecordSinkBase {
 public:
  using RecordSinkBase::RecordSinkBase;
  Status start(const PictureFacts& facts) override;
  Status write_rows(const uint8_t* rows, uint32_t n) override;

 private:
  bool grey_ = false;
  std::vector<uint8_t> indices_;
  PaletteMatcher matcher_;
};
