// Format detection: read file information and probe file kind.
//
// Read file information recognises a file's format from its first bytes and reports the format
// identifier, the image size and depth and the file size. Probe file kind is the coarser
// recogniser that the conversion procedures use to confirm a file's kind; it also reports a few
// header values of the file. Neither keeps the file open.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/status.h"

// Format identifiers (also stored as the format of an image record).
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

// File kind codes of probe_file_kind.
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
};

// What probe_file_kind found: the kind and a few header values of the file for the procedures.
struct ProbeResult {
  FileKind kind = FileKind::unknown;
  uint16_t source_bits = 0;     // bits per pixel of the source
  uint8_t tga_pixel_depth = 0;  // byte 16 of the file
  uint8_t file_byte6 = 0;
  uint16_t word12 = 0;     // the TGA width
  uint16_t word14 = 0;     // the TGA height
  uint8_t zunt_byte5 = 0;  // ZUNT: palette flag
  uint8_t zunt_byte6 = 0;  // ZUNT: flags
};

// 1 recognised, -10 cannot be opened, -7 nothing could be read, -9 no test matched.
Status read_file_information(const std::string& path, FileInfo& info);

ProbeResult probe_file_kind(const std::string& path);
