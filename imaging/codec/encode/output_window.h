// The encoder's only path to the file: the buffer that the write callback hands out, the file
// position of its start and the bytes filled. In: bytes to append or to put at a position. Out:
// full buffers handed to the write callback. State: the buffer, its file position and fill, and
// the current tile's byte count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/codec/common/codec_params.h"

class OutputWindow {
 public:
  void reset(WriteCallback callback, void* context);
  // Hands the filled bytes to the callback and takes fresh space (-34 when it grants none).
  Status request();
  // Appends n bytes, handing full windows over as it goes.
  Status append(const uint8_t* bytes, size_t n);
  // Writes n bytes at an absolute file position (in the window, or behind a move of the file).
  Status write_at(int64_t position, const uint8_t* bytes, size_t n);
  // Bytes filled by the bit writer straight into space().
  void commit(size_t n);
  // Hands the filled part over without asking for more.
  Status flush();

  uint8_t* space() const { return buffer_ + filled_; }
  size_t free() const { return size_ - filled_; }
  int64_t position() const { return window_start_ + filled_; }
  uint64_t tile_bytes = 0;  // bytes of the current tile

 private:
  WriteCallback callback_ = nullptr;
  void* context_ = nullptr;
  uint8_t* buffer_ = nullptr;
  uint32_t size_ = 0;
  uint32_t filled_ = 0;
  int64_t window_start_ = 0;
};
