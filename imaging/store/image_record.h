// The image record: the descriptor of one raster image and the handle of the storage where its
// lines live.
// State: in the record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/platform/file.h"

// Record flags.
namespace image_flag {
inline constexpr uint16_t allocated = 0x0001;     // conventional, EMS, XMS or temporary file
inline constexpr uint16_t conventional = 0x0002;  // one conventional-memory block
inline constexpr uint16_t ems = 0x0004;
inline constexpr uint16_t xms = 0x0008;
inline constexpr uint16_t temp_file = 0x0010;
inline constexpr uint16_t source_file = 0x0020;  // read from the source file by the fetch operation
inline constexpr uint16_t grey = 0x0200;         // greyscale mark
inline constexpr uint16_t reduced = 0x0400;      // made by the colour reduction
// 16 bits a pixel holding its colour code (formats/colour_reduce), not a 5-5-5 pixel: a record
// only the colour reduction reads.
inline constexpr uint16_t colour_codes = 0x0800;
inline constexpr uint16_t in_place = 0x2000;  // lines reachable in place
}  // namespace image_flag

// Memory preference bits for allocate_image_store.
namespace memory_preference {
inline constexpr uint16_t any = 0x001;          // conventional first, then EMS, XMS, file
inline constexpr uint16_t extended = 0x002;     // EMS, then XMS, then a temporary file
inline constexpr uint16_t source_file = 0x008;  // the source file through the fetch operation
}  // namespace memory_preference

inline constexpr uint32_t kWindowSize = 32768;

// Reader operations behind source-file storage.
using FetchFunction = int32_t (*)(int handle, uint64_t offset, uint8_t* window, uint32_t count,
                                  void* block);
using FetchCloseFunction = void (*)(int handle, void* block);
// Reads the image data from offset on into the pieces, in order, at the data's places in the
// file (no file position used, so from several threads at once); the bytes delivered.
using FetchAtFunction = size_t (*)(const void* block, uint64_t offset,
                                   const platform::File::Piece* pieces, int count);

class MemoryServices;

// What the store allocated for a record; shared by the copies of the record and released by
// free_image_store (or with the last copy).
struct ImageStorage {
  MemoryServices* services = nullptr;  // the provider of EMS and XMS handles
  std::unique_ptr<uint8_t[]> block;    // conventional block
  uint16_t handle = 0;                 // EMS or XMS handle
  bool ems = false;
  bool xms = false;
  platform::File file;                // temporary file (its name is gone once it is open)
  std::string temp_path;              // the name it had
  std::unique_ptr<uint8_t[]> window;  // 32 KB window (temporary file, source file)
  bool window_dirty = false;
  uint32_t window_size = 0;
  uint32_t window_fill = 0;
  uint32_t last_transfer = 0;
  uint64_t window_start = 0;

  ImageStorage() = default;
  ImageStorage(const ImageStorage&) = delete;
  ImageStorage& operator=(const ImageStorage&) = delete;
  ~ImageStorage();
};

// Format identifiers: a file's format as file information reports it, stored as the format of
// an image record.
namespace format_id {
inline constexpr uint8_t pcx = 1;
inline constexpr uint8_t gif = 2;
inline constexpr uint8_t tiff = 3;  // TIFF without JPEG compression
inline constexpr uint8_t tga = 4;
inline constexpr uint8_t zunt = 5;
inline constexpr uint8_t bmp = 6;  // Windows and OS/2 alike
inline constexpr uint8_t jfif = 10;
inline constexpr uint8_t jtif = 11;  // TIFF with compression 6 (JPEG)
inline constexpr uint8_t bmp_variant = 14;
}  // namespace format_id

// Orientation codes of a record.
namespace orientation_code {
inline constexpr uint8_t bottom_up = 0;  // line 0 is the bottom row
inline constexpr uint8_t top_down = 2;   // line 0 is the top row
}  // namespace orientation_code

struct ImageRecord {
  std::shared_ptr<ImageStorage> storage;
  uint16_t format = 0;  // format identifier of the file the image came from
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t bits_per_pixel = 0;
  uint32_t bytes_per_line = 0;  // a multiple of 4
  uint64_t image_size = 0;      // bytes per line x height
  uint64_t current_line_offset = 0;
  int32_t current_line = 0;
  int16_t x_position = 0;
  int16_t y_position = 0;
  uint16_t flags = 0;
  uint16_t palette_count = 0;
  uint8_t palette[768] = {};                         // 256 entries of red, green, blue
  uint8_t orientation = orientation_code::top_down;  // bit 1: lines run top down; bit 0: pixels run
                                                     // from the right
  uint8_t colour_order = 0;  // 1: pixel bytes blue, green, red; 0: red, green, blue
  std::string source_name;
  uint64_t source_size = 0;

  // Source-file storage: filled by the reader before the store is allocated.
  int fetch_handle = -1;
  FetchFunction fetch = nullptr;
  FetchCloseFunction fetch_close = nullptr;
  FetchAtFunction fetch_at = nullptr;  // none: the lines are read only through fetch
  std::shared_ptr<void> fetch_block;
  uint32_t fetch_line_size = 0;
};

// Line 0 of the record is the picture's top row (orientation 2 or 3).
inline bool lines_top_down(const ImageRecord& r) {
  return (r.orientation & 2) != 0;
}
