// PCX files: the 128-byte header, the reader that loads a PCX file into an image record, its
// form for the compression program, the row source that reads an 8-bit or 24-bit PCX file
// straight from disk for the compression engine, and the writer of 8-bit files with the
// 256-colour palette at the end.
//
// Pictures the reader takes (bits per plane x planes): 1 x 1, 2 x 1, 4 x 1 and 8 x 1 as records
// of 1, 2, 4 and 8 bits; 1 x 2 to 1 x 4 bit planes as 4-bit records (plane k gives bit k of the
// index); 8 x 3 (red, green, blue planes) and 8 x 4 (the fourth plane dropped) as 24-bit records
// of blue, green, red bytes. Record line 0 is the top line. The reader keeps nothing between
// calls; where it pads or bounds damaged data it says so in the caller's damage note.
//
// In: a PCX file, or a record to write. Out: a loaded record, rows for the engine, or a PCX file.
// Files: pcx_read.cpp (header parsing, reader), pcx_rows.cpp (PcxFileRows), pcx_write.cpp
// (header writing, writer); the run-length coder is run_length.h.
// State: per row source (its file, palette and line starts); none between calls otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/formats/row_io.h"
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
// The note of a coded stream that ends before the picture does.
inline constexpr char kPcxDataEndsEarly[] =
    "the picture data ends early; the rest of the picture is black";

void parse_pcx_header(const uint8_t* bytes, PcxHeader& header);
void put_pcx_header(const PcxHeader& header, uint8_t* bytes);

// What read_pcx makes of a file's header: the picture's size and layout, and the bytes of its
// lines in the file.
struct PcxLayout {
  uint16_t width = 0, height = 0;
  uint16_t record_bits = 0;    // of the record read_pcx would load: 1, 2, 4, 8 or 24
  bool colour_planes = false;  // 3 or 4 planes of 8 bits: red, green, blue (and one dropped)
  uint32_t planes = 1;
  uint32_t plane_bytes = 0;  // bytes of one plane of a line in the file
  uint32_t colours = 0;      // palette entries (0 for 24-bit pictures)
  uint64_t coded = 0;        // coded bytes behind the header (the 256-colour palette left out)
};

// Reads the header and palette of the open file as read_pcx does, with its checks and statuses
// (bad_file, short_read, seek_failed): a picture that the coded data could not hold is refused
// here. palette gets 256 entries of red, green, blue.
Status read_pcx_layout(platform::File& file, PcxLayout& layout, uint8_t* palette);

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
// The rows of an 8-bit or 24-bit PCX file read straight from the file, as RecordRows delivers
// those of the record read_pcx loads: blue, green, red rows (8-bit pictures through their
// 256-colour palette, the fourth of four colour planes dropped), bottom row first in the
// source's own order, or top row first when asked. open() reads the header and palette with the
// reader's checks, then walks once through the coded data and notes where each line's coded
// bytes start and the decoder's state there (a run that goes on from the line before): 8 bytes
// a line. A coded stream that ends early leaves the rest of the picture 0, as the reader does,
// and the reader's note in damage. The rows are then decoded at their places, a block of coded
// bytes read at a time, from several threads at once.
class PcxFileRows final : public RowSource {
 public:
  PcxFileRows(std::string path, platform::File file, DamageNote* damage = nullptr)
      : path_(std::move(path)), damage_(damage), file_(std::move(file)) {}
  PcxFileRows(const PcxFileRows&) = delete;
  PcxFileRows& operator=(const PcxFileRows&) = delete;

  // Opens the file unless it came open (no_file_name, cannot_open), reads its header and
  // palette (read_pcx_layout's statuses), refuses a picture of fewer than 8 bits (too_few_bits)
  // and finds the line starts (no_memory). start() opens the rows when this was not called.
  Status open();
  Status start(SourceFacts& facts, RowOrder order) override;
  // short_read past the last row, or when the file no longer holds what the walk found.
  Status read_rows(uint8_t* rows, uint32_t n) override;
  bool reads_rows_at() const override { return opened_; }
  Status read_rows_at(uint32_t first, uint8_t* const* rows, uint32_t n) const override;
  Status skip_rows(uint32_t n) override;

 private:
  Status find_line_starts();
  Status decode_lines(uint32_t top, uint32_t n, uint8_t* const* rows, bool reversed) const;
  void to_row(const uint8_t* planes, uint8_t* row) const;

  std::string path_;
  DamageNote* damage_;
  platform::File file_;
  PcxLayout layout_;
  bool opened_ = false;
  bool top_first_ = false;
  uint32_t delivered_ = 0;         // rows read_rows has delivered or passed
  uint32_t whole_lines_ = 0;       // lines the coded data holds whole
  uint8_t colours_[256 * 3] = {};  // blue, green, red of each palette entry
  // For each line, and one past the last: the coded offset where it starts, and the count
  // and value of a run that goes on into it.
  std::unique_ptr<uint64_t[]> line_starts_;
};

// Writes a record as an 8-bit PCX file into file (open, at its start), top line first, with the
// 256-colour palette at the end; a record of more than 8 bits is first reduced to 256 colours.
// ok; zero_size for an empty record; short_write; no_memory; a line read's or the reduction's
// status.
Status write_pcx(platform::File& file, ImageRecord& record, MemoryServices& services);
// The same to the file named path, written under a scratch name and put in place only when all
// of it is written (an existing file keeps its bytes on any failure); also cannot_create.
Status write_pcx(const std::string& path, ImageRecord& record, MemoryServices& services);
