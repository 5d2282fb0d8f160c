// GIF files (GIF87a and GIF89a): the header and descriptors, the reader that loads the first
// image of a file into an image record, its form for the compression program, and the 8-bit
// writer.
//
// The reader loads every GIF as an 8-bit record whatever the size of its colour table: each
// decoded pixel is a whole index byte. The table in force (the image's local one, else the
// global one) fills the first palette slots and black the rest. Record line 0 is the bottom row
// of the picture; an interlaced image's rows are put where they belong. The record takes the
// image's own size, not the logical screen's: a frame smaller than the screen is loaded alone.
// Where the image data is damaged or ends early the rows not decoded keep what the store held,
// and the reader notes the damage.
//
// The writer writes a GIF87a file with a 256-entry global table and one image of 8-bit codes
// (minimum code size 8), packed by the hashed LZW encoder into sub-blocks of 254 bytes. It writes
// under a scratch name and puts the file in place only when everything was written.
//
// In: a GIF file, or a record to write. Out: a loaded record, or a GIF file.
// Files: gif_read.cpp (header parsing, reader), gif_write.cpp (header writing, writer); LZW is
// lzw.h.
// State: none between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/formats/byte_reader.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

// The 6-byte header and the 7-byte logical screen descriptor.
struct GifScreen {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t packed = 0;  // bit 7: global colour table; bits 4-6: colour resolution - 1; 0-2: size
  uint8_t background = 0;
  uint8_t aspect = 0;
  bool has_table() const { return (packed & 0x80) != 0; }
  uint32_t table_entries() const { return 2u << (packed & 7); }
};

// The 9-byte image descriptor (after the 0x2C separator).
struct GifImage {
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t packed = 0;  // bit 7: local colour table; bit 6: interlaced; bits 0-2: table size
  bool has_table() const { return (packed & 0x80) != 0; }
  bool interlaced() const { return (packed & 0x40) != 0; }
  uint32_t table_entries() const { return 2u << (packed & 7); }
};

inline constexpr size_t kGifScreenSize = 13;
inline constexpr size_t kGifImageSize = 9;
inline constexpr uint8_t kGifExtension = 0x21;
inline constexpr uint8_t kGifImageSeparator = 0x2C;
inline constexpr uint8_t kGifTrailer = 0x3B;
// Image data as the writer packs it: one sub-block of this many bytes after another.
inline constexpr size_t kGifWriterBlock = 254;

// False when the bytes do not begin with "GIF" (the version is not checked).
[[nodiscard]] bool parse_gif_screen(const uint8_t* bytes, GifScreen& screen);
void put_gif_screen(const GifScreen& screen, uint8_t* bytes);  // writes "GIF87a"
void parse_gif_image(const uint8_t* bytes, GifImage& image);
void put_gif_image(const GifImage& image, uint8_t* bytes);

// Skips extensions (each a label and sub-blocks up to an empty one) and reads the descriptor of
// the first image; short_read when the file ends first or holds anything else before it.
Status find_gif_image(ByteReader& in, GifImage& image);

// The picture row of the k-th row in an interlaced image's data: rows 0, 8, 16, ...; then 4, 12,
// ...; then 2, 6, ...; then 1, 3, 5, ...
uint32_t gif_interlaced_row(uint32_t k, uint32_t height);

// Mode bit: allocate the record's store and load the lines.
inline constexpr int kGifLoadLines = 4;

// Loads the first image of a GIF file into a record; x and y become the record's position.
// damage, when given, gets a note about damaged image data.
Status read_gif(const std::string& path, ImageRecord& record, int mode, uint16_t preference,
                int16_t x, int16_t y, MemoryServices& services, DamageNote* damage = nullptr,
                const platform::File* open = nullptr);
// Loads a GIF source for the compression program into record (its storage, if any, is freed
// first), whose rows a RecordRows then delivers, with orientation code 0. Returns the reader's
// status; the compression program takes no GIF for grey.
Status open_gif_for_compression(const std::string& path, ImageRecord& record, uint16_t preference,
                                MemoryServices& services, DamageNote* damage = nullptr,
                                const platform::File* open = nullptr);
// Writes a record as an 8-bit GIF into file (open, at its start); a record of more than 8 bits is
// reduced to 256 colours first. short_write when a write falls short; the reduction's status.
Status write_gif(platform::File& file, ImageRecord& record, MemoryServices& services);
// The same to the file named path, under a scratch name put in place only when all of it is
// written; also cannot_create when the target cannot be made.
Status write_gif(const std::string& path, ImageRecord& record, MemoryServices& services);
