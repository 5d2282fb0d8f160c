// PCX files: the 128-byte header, the reader that loads a PCX file into an image record, its
// form for the compression program, and the writer of 8-bit files with the 256-colour palette at
// the end.
//
// Pictures the reader takes (bits per plane x planes): 1 x 1, 2 x 1, 4 x 1 and 8 x 1 as records
// of 1, 2, 4 and 8 bits; 1 x 2 to 1 x 4 bit planes as 4-bit records (plane k gives bit k of the
// index); 8 x 3 (red, green, blue planes) and 8 x 4 (the fourth plane dropped) as 24-bit records
// of blue, green, red bytes. Record line 0 is the top line. The reader keeps nothing between
// calls; where it pads or bounds damaged data it says so in the caller's damage note.
//
// In: a PCX file, or a record to write. Out: a loaded record, or a PCX file.
// Files: pcx_read.cpp (header parsing, reader), pcx_write.cpp (header writing, writer); the
// run-length coder is run_length.h.
// State: none between calls.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

struct PcxHeader {
  uint8_t manufacturer = 0x0A;
  uint8_t version = 5;
  uint8_t encoding = 1;  // 1: run-length coded
  uint8_t bits_per_plane = 8;
  uint16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  uint16_t h_resolution = 0, v_resolution = 0;
  uint8_t palette16[48] = {};  // 16 entries of red, green, blue
  uint8_t reserved = 0;
  uint8_t planes = 1;
  uint16_t bytes_per_line = 0;  // of each plane
  uint16_t palette_info = 1;
};

inline constexpr size_t kPcxHeaderSize = 128;
// The 256-colour palette at the end of an 8-bit file: the byte 0x0C and 768 bytes.
inline constexpr size_t kPcxTrailerSize = 769;
inline constexpr uint8_t kPcxTrailerMark = 0x0C;

void parse_pcx_header(const uint8_t* bytes, PcxHeader& header);
void put_pcx_header(const PcxHeader& header, uint8_t* bytes);

// Loads a PCX file into a record (its lines too with mode kLoadLines, into storage of the
// memory preference). ok; no_file_name, cannot_open; bad_file for a short header, no 0x0A mark,
// a size, plane layout or bytes per line that the file cannot have; short_read for a missing
// 256-colour palette or a picture larger than the coded data could hold; no_memory; a store
// allocation's status. A coded stream that ends early leaves the rest of the picture 0 and a
// note in damage, when given.
Status read_pcx(const std::string& path, ImageRecord& record, int mode, uint16_t preference,
                int16_t x, int16_t y, MemoryServices& services, DamageNote* damage = nullptr,
                const platform::File* open = nullptr);
// Loads a PCX source for the compression program into record: the reader's status, or
// too_few_bits (the record freed) for a picture of fewer than 8 bits.
Status open_pcx_for_compression(const std::string& path, ImageRecord& record, uint16_t preference,
                                MemoryServices& services, DamageNote* damage = nullptr,
                                const platform::File* open = nullptr);
// Writes a record as an 8-bit PCX file into file (open, at its start), top line first, with the
// 256-colour palette at the end; a record of more than 8 bits is first reduced to 256 colours.
// ok; zero_size for an empty record; short_write; no_memory; a line read's or the reduction's
// status.
Status write_pcx(platform::File& file, ImageRecord& record, MemoryServices& services);
// The same to the file named path, written under a scratch name and put in place only when all
// of it is written (an existing file keeps its bytes on any failure); also cannot_create.
Status write_pcx(const std::string& path, ImageRecord& record, MemoryServices& services);
