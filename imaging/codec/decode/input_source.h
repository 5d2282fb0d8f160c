// The compressed input source: every byte the decoder consumes comes through it, from a read
// callback, as the next run of bytes (up to a limit), a copy, a forward skip, or a run limited to
// a segment length. It keeps the stream position for the JTIF directory reader's offsets.
// State: one decode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/base/status.h"
#include "imaging/codec/container/zunt.h"
#include "imaging/platform/file.h"

// The read callback: delivers up to count bytes (position -1: continue; otherwise move to that
// stream position first) and reports them in data and count; end_of_data with no bytes ends
// the stream.
using SourceCallback = Status (*)(void* context, int64_t position, uint32_t& count,
                                  const uint8_t*& data, bool& end_of_data);

class InputSource {
 public:
  // length: the stream's length in bytes, or -1 when it is not known.
  void reset(SourceCallback callback, void* context, int64_t length = -1);
  // The next unread bytes (at most the limit); end is true when the run reaches the limit or
  // the data ended. limited_run sets the limit first.
  Status next_run(const uint8_t*& data, uint32_t& count, bool& end);
  Status limited_run(uint32_t limit, const uint8_t*& data, uint32_t& count, bool& end);
  // Count bytes into out, first moving to position when it is not -1.
  Status copy(uint8_t* out, uint32_t count, int64_t position = -1);
  // Moves forward count bytes.
  Status skip(uint32_t count);
  // Moves to a stream position.
  Status position_at(int64_t position);

  int64_t position() const { return base_ + count_ - remaining_; }
  int64_t length() const { return length_; }
  void set_limit(uint32_t limit) { limit_ = limit; }
  uint32_t limit() const { return limit_; }
  void set_look_ahead(uint32_t bytes) { look_ahead_ = bytes; }
  uint32_t remaining() const { return remaining_; }
  const uint8_t* cursor() const { return cursor_; }
  // Marks bytes consumed straight from cursor() (the bit reader).
  void consume(uint32_t n) {
    cursor_ += n;
    remaining_ -= n;
  }

 private:
  Status fetch(int64_t position);  // the next delivery, moving first when position != -1

  SourceCallback callback_ = nullptr;
  void* context_ = nullptr;
  const uint8_t* buffer_ = nullptr;  // the last delivery
  uint32_t count_ = 0;               // its length in bytes
  int64_t base_ = 0;                 // the stream position of its first byte
  const uint8_t* cursor_ = nullptr;  // the next unread byte of it
  uint32_t remaining_ = 0;           // its bytes from the cursor on
  uint32_t limit_ = 0x0FFFFFFF;
  uint32_t look_ahead_ = 65535;
  bool ended_ = false;
  int64_t length_ = -1;
};

// The read callback over a file: the stream starts at a file offset; the bytes of a ZUNT source
// are unscrambled; an end-of-image marker that ends the file is not handed on.
struct FileReader {
  platform::File* file = nullptr;
  int64_t stream_start = 0;
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t buffer_size = 0;
  uint32_t header_only = 0;  // the exact size of the first read, when not 0
  bool unscramble = false;
  uint8_t scramble_key = kZuntScramble;  // the constant the writer subtracted
  bool first_read_done = false;
};
Status file_reader_callback(void* context, int64_t position, uint32_t& count, const uint8_t*& data,
                            bool& end_of_data);
// The length of the reader's stream: from its start to the end of the file.
int64_t stream_length(const FileReader& reader);
// The stream's first bytes as the file stores them (never unscrambled), 65,535 at most; whole
// says they are all of it. The file is left where it was; false when it cannot be read.
[[nodiscard]] bool read_stream_start(const FileReader& reader, std::vector<uint8_t>& stored,
                                     bool& whole);
