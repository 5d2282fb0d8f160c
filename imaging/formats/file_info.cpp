#include "imaging/formats/file_info.h"

#include <cstring>

#include "imaging/base/byte_order.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tiff_directory.h"
#include "imaging/layout/jpeg_start.h"
#include "imaging/layout/tiff_tags.h"
#include "imaging/platform/file.h"

namespace {

// The first bytes of a file that the tests look at. One byte more than the 1000 that the tests
// examine is read, so that a JPEG start FF D8 FF at position 998 is seen whole.
constexpr size_t kHeadSize = 1000;
constexpr size_t kHeadRead = kHeadSize + 1;
constexpr int kMaxJpegSegments = 100;

struct Head {
  uint8_t b[kHeadRead] = {};  // bytes past the end of a short file read as 0
  size_t n = 0;
};

// A TGA picture up to 4000 x 4000 is taken whatever the file's length; a larger one (up to the
// 16-bit sizes of the header) only when the file is long enough for what its header declares.
bool test_tga(const Head& h, FileInfo& info) {
  const uint8_t* b = h.b;
  TgaHeader header;
  parse_tga_header(b, header);
  if (!tga_header_types_ok(header)) return false;
  if (header.x_origin > 2000 || header.y_origin > 2000 || header.depth > 32) return false;
  if ((header.width > 4000 || header.height > 4000) &&
      !tga_length_holds_picture(header, info.file_size))
    return false;
  info.format = format_id::tga;
  info.width = get_le16(b + 12);
  info.height = get_le16(b + 14);
  info.bits = b[16];
  return true;
}

// Only a 12-byte header is the OS/2 core header with 16-bit fields; every other header size
// (40, the later Windows headers, the OS/2 2.x headers) has the Windows layout of 32-bit width
// and height, as the BMP reader takes it.
bool test_bmp(const Head& h, FileInfo& info) {
  const uint8_t* b = h.b;
  if (get_le16(b) != 0x4D42) return false;
  info.format = format_id::bmp;
  if (get_le32(b + 14) != 12) {
    info.width = static_cast<uint16_t>(get_le32(b + 18));
    info.height = static_cast<uint16_t>(get_le32(b + 22));
    info.bits = get_le16(b + 28);
    return true;
  }
  info.width = get_le16(b + 18);
  info.height = get_le16(b + 20);
  info.bits = get_le16(b + 24);
  return info.bits > 0 && info.bits <= 32;
}

bool test_pcx(const Head& h, FileInfo& info) {
  const uint8_t* b = h.b;
  if (b[0] != 0x0A || (b[1] != 5 && b[1] != 3)) return false;
  info.format = format_id::pcx;
  info.width = static_cast<uint16_t>(get_le16(b + 8) - get_le16(b + 4) + 1);
  info.height = static_cast<uint16_t>(get_le16(b + 10) - get_le16(b + 6) + 1);
  info.bits = static_cast<uint16_t>(b[3] * b[65]);
  return true;
}

bool test_tiff(platform::File& file, FileInfo& info) {
  if (file.seek(0) != 0) return false;
  TiffHeader header;
  TiffDirectory directory;
  if (!read_tiff_header(file, header) || !walk_directory(file, header, directory)) return false;
  uint16_t c = directory.compression;
  if (c == tiff_compression::none || c == tiff_compression::ccitt_rle ||
      c == tiff_compression::lzw || c == tiff_compression::packbits)
    info.format = format_id::tiff;
  else if (c == tiff_compression::jpeg)
    info.format = format_id::jtif;
  else
    return false;
  info.width = static_cast<uint16_t>(directory.width);
  info.height = static_cast<uint16_t>(directory.height);
  info.bits = directory.bits_per_pixel;
  return true;
}

bool read_byte(platform::File& file, uint8_t& byte) {
  return file.read(&byte, 1) == 1;
}

bool test_gif(platform::File& file, FileInfo& info) {
  uint8_t screen[13];
  if (file.seek(0) != 0 || file.read(screen, 13) != 13) return false;
  if (std::memcmp(screen, "GIF", 3) != 0) return false;
  uint8_t packed = screen[10];
  if (packed & 0x80) {
    int64_t table = 3 * (int64_t{1} << ((packed & 7) + 1));
    if (file.seek_relative(table) < 0) return false;
  }
  uint8_t byte;
  if (!read_byte(file, byte)) return false;
  while (byte == 0x21) {  // extension blocks: label, then sub-blocks up to a zero length
    uint8_t label, length;
    if (!read_byte(file, label)) return false;
    for (;;) {
      if (!read_byte(file, length)) return false;
      if (length == 0) break;
      if (file.seek_relative(length) < 0) return false;
    }
    if (!read_byte(file, byte)) return false;
  }
  if (byte != 0x2C) return false;
  uint8_t descriptor[9];
  if (file.read(descriptor, 9) != 9) return false;
  info.format = format_id::gif;
  info.width = get_le16(descriptor + 4);
  info.height = get_le16(descriptor + 6);
  // Every decoded pixel is a whole index byte, whatever the size of the colour table.
  info.bits = 8;
  return true;
}

bool test_zunt(const Head& h, FileInfo& info) {
  const uint8_t* b = h.b;
  if (std::memcmp(b, "ZUNT", 4) != 0) return false;
  info.format = format_id::zunt;
  info.width = get_le16(b + 16);
  info.height = get_le16(b + 18);
  if (b[6] >= 0x80) info.height = static_cast<uint16_t>(info.height * 2);
  info.bits = (b[6] & 0x7F) >= 0x40 ? 8 : 24;
  return true;
}

// Looks for the frame header behind the start of the JPEG stream. Segments ahead of it are
// passed over by moving within the file, whatever their length; the first marker after SOI is
// examined like every later one. A stream that ends, or that has more than 100 segments ahead of
// the frame header, still matches, without dimensions. False only for a frame header longer than
// the work buffer.
bool jfif_dimensions(platform::File& file, FileInfo& info) {
  uint8_t buf[kHeadRead];
  if (file.seek(0) != 0) return true;
  size_t n = file.read(buf, kHeadRead);
  int soi = find_jpeg_start(buf, n);
  if (soi < 0 || file.seek(soi) != soi) return true;
  uint8_t m[2], len[2];
  if (file.read(m, 2) != 2 || m[0] != 0xFF || m[1] != 0xD8) return true;
  if (file.read(m, 2) != 2) return true;
  auto skip_segment = [&]() {
    if (file.read(len, 2) != 2) return false;
    uint16_t body = static_cast<uint16_t>(get_be16(len) - 2);
    return file.seek_relative(body) >= 0 && file.read(m, 2) == 2;
  };
  if (m[0] == 0xFF && m[1] == 0xE0 && !skip_segment()) return true;
  for (int segments = 0;; ++segments) {
    if (m[0] == 0xFF && m[1] == 0xC0) break;
    if (segments + 1 == kMaxJpegSegments || !skip_segment()) return true;
  }
  if (file.read(len, 2) != 2) return true;
  uint16_t body = static_cast<uint16_t>(get_be16(len) - 2);
  if (body > kHeadSize) return false;
  if (body < 6 || file.read(buf, body) != body) return true;
  info.height = get_be16(buf + 1);
  info.width = get_be16(buf + 3);
  return true;
}

bool test_jfif(const Head& h, platform::File& file, FileInfo& info) {
  if (find_jpeg_start(h.b, h.n) < 0) return false;
  info.format = format_id::jfif;
  info.bits = 24;
  return jfif_dimensions(file, info);
}

// The information from the first bytes (and further reads of the file where a format needs them).
Status read_information(const Head& h, platform::File& file, FileInfo& info) {
  if (h.n == 0) return st::short_read;
  info.format = 0;
  info.width = info.height = info.bits = 0;
  int64_t size = file.length();
  info.file_size = size < 0 ? 0 : static_cast<uint64_t>(size);

  if (test_tga(h, info) || test_bmp(h, info) || test_pcx(h, info) || test_tiff(file, info) ||
      test_gif(file, info) || test_zunt(h, info) || test_jfif(h, file, info))
    return st::ok;
  return st::bad_file;
}

// The kind from the first bytes; TIFF, PCX, GIF, BMP and JFIF files are confirmed by their file
// information (information_ok).
FileKind probe_kind(const Head& h, bool information_ok, FileInfo& info) {
  const uint8_t* b = h.b;
  info.tga_pixel_depth = b[16];
  info.source_bits = b[16];
  if (std::memcmp(b, "ZUNT", 4) == 0) {
    info.zunt_flags = b[6];
    return FileKind::zunt;
  }
  FileKind kind;
  if (b[0] == 0x0A && (b[1] == 5 || b[1] == 3) && b[2] == 1) {
    kind = FileKind::pcx;
  } else if (std::memcmp(b, "GIF", 3) == 0) {
    kind = FileKind::gif;
  } else if (b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A) {
    // A directory is taken to follow the header directly; a Compression entry among its first
    // 23 entries that holds 6 makes the file a JTIF.
    kind = FileKind::tiff;
    for (size_t i = 0, at = 10; i < 23 && at + 12 <= h.n; ++i, at += 12) {
      const uint8_t* e = b + at;
      if (get_le16(e) != tiff_tag::compression) continue;
      if (get_le32(e + 8) == tiff_compression::jpeg) return FileKind::jtif;
      break;
    }
  } else if (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 0x2A) {
    kind = FileKind::tiff;
  } else if (b[0] == 'B' && b[1] == 'M') {
    kind = FileKind::bmp;
  } else if (find_jpeg_start(b, h.n) >= 0) {
    return information_ok ? FileKind::jfif : FileKind::unknown;
  } else {
    const uint16_t width = get_le16(b + 12), height = get_le16(b + 14);
    if (width != 0 && height != 0 && b[16] >= 8 && b[16] <= 32) return FileKind::tga;
    return FileKind::unknown;
  }
  if (!information_ok) return FileKind::unknown;
  info.source_bits = info.bits;
  return kind;
}

}  // namespace

Status read_file_information(platform::File& file, FileInfo& info) {
  info = FileInfo{};
  Head h;
  if (file.seek(0) == 0) h.n = file.read(h.b, kHeadRead);
  const Status s = read_information(h, file, info);
  if (h.n != 0) info.kind = probe_kind(h, s == st::ok, info);
  return s;
}

Status read_file_information(const std::string& path, FileInfo& info) {
  info = FileInfo{};
  platform::File file = platform::File::open_read(path);
  if (!file.is_open()) return st::cannot_open;
  return read_file_information(file, info);
}

Status SourceFile::open(const std::string& source_path) {
  path = source_path;
  info = FileInfo{};
  file = platform::File::open_read(path);
  if (!file.is_open()) return st::cannot_open;
  return read_file_information(file, info);
}
