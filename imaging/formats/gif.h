// GIF files (GIF87a and GIF89a): the header and descriptors, the reader that loads the first
// image of a file into an image record, its form for the compression program, the row source
// that decodes the first image's rows straight from the file for the compression engine, and the
// 8-bit writer.
//
// The reader loads every GIF as an 8-bit record whatever the size of its colour table: each
// decoded pixel is a whole index byte. The table in force (the image's local one, else the
// global one) fills the first palette slots and black the rest. Record line 0 is the bottom row
// of the picture; an interlaced image's rows are put where they belong. The record takes the
// image's own size, not the logical screen's: a frame smaller than the screen is loaded alone.
// Where the image data is damaged or ends early the rows not decoded keep what the store held,
// and the reader notes the damage.
//
// The row source (GifFileRows) delivers the rows a loaded record's RecordRows would, bottom row
// first or top row first, as blue, green, red through the palette, with the rows the data does
// not reach in the colour of index 0 (a fresh store holds zeros), and the same damage note. It
// holds no picture: a first walk through the LZW codes, which keeps only the length of each
// table entry, finds how many rows the data decodes to and notes places to start decoding from,
// at least a thousand codes apart (more in files of many millions): clear codes, where the
// decoder starts afresh, and, while a full table goes on unchanged (writers that send no clear
// code, or send it late), places with that table, found by decoding from the place before. Rows
// are then decoded from the nearest place before them, any of them, from several threads at
// once, each decoder reading the file a block of sub-blocks at a time at its offset. Bottom row
// first, the walk goes through all the data when the source starts, and a file of more full
// tables than the source keeps (16) is loaded into a record instead; top row first, the walk
// goes on under a lock a megapixel ahead of the rows asked for (so that it runs beside the
// coding), past 16 full tables without more places in them, and the damage note comes when it
// ends.
//
// The writer writes a GIF87a file with a 256-entry global table and one image of 8-bit codes
// (minimum code size 8), packed by the hashed LZW encoder into sub-blocks of 254 bytes. It writes
// under a scratch name and puts the file in place only when everything was written.
//
// In: a GIF file, or a record to write. Out: a loaded record, rows for the engine, or a GIF file.
// Files: gif_read.cpp (header parsing, reader), gif_rows.cpp (the row source, its walk and its
// decoder), gif_write.cpp (header writing, writer); LZW is lzw.h.
// State: per row source (its file, the places to decode from, the full tables); none between
// calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/formats/byte_reader.h"
#include "imaging/formats/record_rows.h"
#include "imaging/formats/row_io.h"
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
// The reader's notes about damaged image data.
inline constexpr const char* kGifDataCorrupt = "GIF image data is corrupt";
inline constexpr const char* kGifDataEndsEarly = "GIF image data ends before the last row";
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
// The other way round: where picture row y (below height) comes in an interlaced image's data.
uint32_t gif_interlaced_index(uint32_t y, uint32_t height);

// What the reader needs of a file before the image data: the first image's descriptor, the
// palette of the table in force (its entries in the first slots, black the rest, red first), the
// minimum code size and where the data's first sub-block starts.
struct GifLayout {
  GifImage image;
  uint8_t palette[768] = {};
  uint16_t entries = 0;
  uint8_t root_bits = 0;
  int64_t data_start = 0;
  uint64_t file_size = 0;
};
// Reads the header, the tables and the descriptor from in (at the file's start): bad_file for no
// GIF header, a minimum code size outside 2 to 11 (the sizes whose codes fit 12 bits) or a
// picture larger than the rest of the file could decode to; short_read when the file ends first.
Status read_gif_layout(ByteReader& in, const platform::File& file, GifLayout& layout);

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

struct GifIndex;
class GifWalk;

// The rows of a GIF file's first image for the compression engine, decoded from the file as they
// are asked for (see above); rows are read at their places by any thread. path and the file
// (open already, or opened by name) serve the load into a record that a file of too many full
// tables takes, with services for its store.
class GifFileRows final : public RowSource {
 public:
  GifFileRows(std::string path, platform::File file, MemoryServices& services,
              DamageNote* damage = nullptr);
  GifFileRows(const GifFileRows&) = delete;
  GifFileRows& operator=(const GifFileRows&) = delete;
  ~GifFileRows() override;

  // Reads the layout (read_gif_layout's statuses; cannot_open when the file cannot be opened)
  // and starts the walk (bottom row first, walks all the data); no_memory when the walk's
  // buffers cannot be had.
  Status start(SourceFacts& facts, RowOrder order) override;
  // short_read when the file does not hold the data the walk found (it changed since); the
  // walk's no_memory or read failures.
  Status read_rows(uint8_t* rows, uint32_t n) override;
  bool reads_rows_at() const override;
  Status read_rows_at(uint32_t first, uint8_t* const* rows, uint32_t n) const override;
  Status skip_rows(uint32_t n) override;

 private:
  // The data row of the d-th row delivered.
  uint32_t data_row_of(uint32_t d) const;
  // Takes the walk on until data rows below `rows` are known whole or not; whole and places get
  // the rows known whole and the places noted so far.
  Status walk_to(uint32_t rows, uint32_t& whole, uint32_t& places) const;
  void publish_walk() const;

  std::string path_;
  platform::File file_;
  MemoryServices& services_;
  DamageNote* damage_;
  GifLayout layout_;
  bool top_first_ = false;
  uint32_t next_ = 0;  // rows delivered
  std::unique_ptr<GifIndex> index_;
  // The walk and what it has found: taken on under the mutex, as the rows are asked for when they
  // come top row first (it is over at the start when they come bottom row first). frontier_
  // holds the rows found whole (bits 0-31), the places noted (32-62) and whether it is over (63),
  // published after each step.
  std::unique_ptr<GifWalk> walk_;
  mutable std::mutex walk_mutex_;
  mutable std::atomic<uint64_t> frontier_{0};
  // The load into a record, for the files the walk gives up on.
  ImageRecord record_;
  std::unique_ptr<RecordRows> record_rows_;
};

// Writes a record as an 8-bit GIF into file (open, at its start); a record of more than 8 bits is
// reduced to 256 colours first. short_write when a write falls short; the reduction's status.
Status write_gif(platform::File& file, ImageRecord& record, MemoryServices& services);
// The same to the file named path, under a scratch name put in place only when all of it is
// written; also cannot_create when the target cannot be made.
Status write_gif(const std::string& path, ImageRecord& record, MemoryServices& services);
