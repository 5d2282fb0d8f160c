// Format detection: read file information, once per file.
//
// Recognises a file's format from its first bytes and reports the format identifier, the image
// size and depth and the file size; beside it the file kind, the coarser recognition that the
// conversion procedures confirm a file's kind by, and the few header values they use.
// In: a file open for reading (its position does not matter), or a path. State: none.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/status.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_record.h"  // format_id

// File kinds.
enum class FileKind : int16_t {
  zunt = 1,
  jfif = 2,
  jtif = 3,  // little-endian TIFF with compression 6
  gif = -1,
  pcx = -2,
  tiff = -3,  // any other TIFF, every big-endian TIFF among them
  bmp = -4,
  tga = -5,
  unknown = -100,
};

struct FileInfo {
  uint8_t format = 0;  // format identifier
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t bits = 0;  // bits per pixel as the file states them
  uint64_t file_size = 0;
  // The kind, also where the information failed (a ZUNT or TGA file is known by its first bytes
  // alone; the other kinds need the information).
  FileKind kind = FileKind::unknown;
  uint16_t source_bits = 0;     // bits per pixel of the source: byte 16, or bits for a kind the
                                // information confirms
  uint8_t tga_pixel_depth = 0;  // byte 16 of the file
  uint8_t zunt_flags = 0;       // ZUNT: the flags byte
};

// ok recognised, cannot_open (-10), short_read when nothing could be read (-7), bad_file when no
// test matched (-9).
Status read_file_information(platform::File& file, FileInfo& info);
Status read_file_information(const std::string& path, FileInfo& info);

// One conversion's source: its path, its information and the file, opened once for the
// information and read again by the conversion where its route allows it.
struct SourceFile {
  std::string path;
  platform::File file;
  FileInfo info;
  // Opens the file and reads its information: read_file_information's status.
  Status open(const std::string& source_path);
};
