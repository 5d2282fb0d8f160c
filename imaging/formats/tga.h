// TGA files: the 18-byte header, the reader that loads a TGA file into an image record, its form
// for the compression program, the row source that reads a TGA file of more than 8 bits straight
// from disk for the compression engine, the writer at 8, 16, 24 and 32 bits, and the TGA stream
// sink that takes the decompression engine's rows at 16, 24 and 32 bits.
//
// In: a TGA file (uncompressed or run-length, image types 1, 2, 3, 9, 10, 11), or a record or
// decoded rows to write. Out: a loaded record, rows for the engine, or a TGA file.
// Files: tga_read.cpp (header, reader, TgaFileRows), tga_write.cpp (writer, stream sink); the
// run-length decoder is run_length.h.
// State: per source or sink (its file, run-length decoder, row starts); none between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/row_io.h"
#include "imaging/formats/run_length.h"
#include "imaging/platform/file.h"
#include "imaging/platform/target_file.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

struct TgaHeader {
  uint8_t id_length = 0;
  uint8_t colour_map_type = 0;  // 0 none, 1 present
  uint8_t image_type = 0;       // 1, 2, 3; 9, 10, 11 run-length encoded
  uint16_t map_first = 0;
  uint16_t map_length = 0;
  uint8_t map_entry_bits = 0;
  uint16_t x_origin = 0;
  uint16_t y_origin = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t depth = 0;
  uint8_t descriptor = 0;  // bits 4-5: origin (bit 5 top, bit 4 right)
};

inline constexpr size_t kTgaHeaderSize = 18;
void parse_tga_header(const uint8_t* bytes, TgaHeader& header);
void put_tga_header(const TgaHeader& header, uint8_t* bytes);
// The colour map type and the image type are ones the reader knows, and a colour-mapped image
// has a map and 8 bits.
bool tga_header_types_ok(const TgaHeader& header);
// Descriptor bit 4: each row is stored right to left.
bool tga_right_to_left(const TgaHeader& header);
// A grey picture of 16 bits a pixel: a grey byte, then an alpha byte.
bool tga_grey_with_alpha(const TgaHeader& header);
// Whether the header of the open file passes the type test and says grey with alpha (read where it
// lies, the file's position left as it was); false for a file that cannot be read.
bool tga_file_grey_with_alpha(const platform::File& file);
// Where the pixel data starts: behind the header, the ID field and the colour map, which a file
// holds when its colour map type is 1, each entry in whole bytes.
int64_t tga_pixel_data_offset(const TgaHeader& header);
// Whether a file of file_size bytes is long enough for the picture its header declares: the
// whole picture when raw, one packet (a header byte and one pixel) per 128 pixels when run-length
// encoded.
bool tga_length_holds_picture(const TgaHeader& header, uint64_t file_size);

// Loads a TGA file into a record (its lines too with mode kLoadLines); with x and y both 0 the
// record takes the file's origin. Lines stored right to left are turned round as they are
// loaded, so that the record's orientation is left to right (0 or 2); a grey picture with alpha
// loads its grey bytes as an 8-bit record with the greyscale mark. A colour map longer than the
// rest of the file, and pixel data too short for the picture even in run-length packets, are
// refused with short_read before anything is allocated for them. Pixel data that ends early leaves
// the lines past it as the store holds them, and a run-length packet that runs past the picture's
// end is cut there; both are noted in damage, when given.
Status read_tga(const std::string& path, ImageRecord& record, int mode, uint16_t preference,
                int16_t x, int16_t y, MemoryServices& services, DamageNote* damage = nullptr,
                const platform::File* open = nullptr);
// Loads a source for the compression program into record, whose rows a RecordRows then delivers
// (a grey source has the record's greyscale mark). ok, or failed for any failure of the reader.
Status open_tga_for_compression(const std::string& path, ImageRecord& record, uint16_t preference,
                                MemoryServices& services, DamageNote* damage = nullptr,
                                const platform::File* open = nullptr);

// The rows of a TGA file of more than 8 bits, raw or run-length encoded, read straight from disk
// as the file stores its pixels: in file order (top row first when the descriptor says so), or,
// when asked for the top row first, from the end of a bottom-up file backwards, a band of rows
// at a time: raw rows by seeking to them, run-length rows from where a first walk through the
// file found each row to start. The facts are the file's header fields (the descriptor's
// origin as the rows come, left to right: rows stored right to left are turned round as they
// are read); the compression driver refuses depths it cannot code. A run-length
// packet that runs past the picture's end is noted in damage, when given.
class TgaFileRows final : public RowSource {
 public:
  explicit TgaFileRows(std::string path, DamageNote* damage = nullptr)
      : path_(std::move(path)), damage_(damage) {}
  // The rows of a file open already, read from its start.
  explicit TgaFileRows(platform::File file, DamageNote* damage = nullptr)
      : damage_(damage), file_(std::move(file)) {}
  TgaFileRows(const TgaFileRows&) = delete;
  TgaFileRows& operator=(const TgaFileRows&) = delete;

  // Opens the file (source_open_failed), reads its header (short_read) and goes to the pixel
  // data (short_read); no_memory when the run-length decoder cannot start.
  Status start(SourceFacts& facts, RowOrder order) override;
  // short_read when the file ends first.
  Status read_rows(uint8_t* rows, uint32_t n) override;
  // Raw rows lie at known places: read anywhere, by any thread.
  bool reads_rows_at() const override { return !encoded_; }
  Status read_rows_at(uint32_t first, uint8_t* const* rows, uint32_t n) const override;
  Status skip_rows(uint32_t n) override;

 private:
  static constexpr uint32_t kRowsAtOnce = 64;  // raw rows read in one call
  Status read_backwards(uint8_t* rows, uint32_t n);
  Status find_row_starts();

  void note_packet_past_the_end();
  // Rows stored right to left, turned round in place.
  void turn_rows(uint8_t* rows, uint32_t n) const;

  std::string path_;
  DamageNote* damage_;
  platform::File file_;
  TgaRunDecoder decoder_;
  bool encoded_ = false;
  bool right_to_left_ = false;
  size_t pixel_bytes_ = 0;
  size_t row_bytes_ = 0;
  // Reading backwards: the file row that comes next (counting down), where the pixel data
  // starts, and for run-length files where each row starts.
  bool backwards_ = false;
  int32_t next_row_ = 0;
  uint32_t rows_read_ = 0;  // reading forwards
  int64_t data_start_ = 0;
  uint16_t width_ = 0, height_ = 0;
  std::unique_ptr<TgaRunMark[]> row_starts_;
};

// Writes a record as a bottom-up TGA file of 8, 16, 24 or 32 bits into file (open, at its start);
// a record of more than 8 bits written at 8 is reduced to 256 colours first. bad_output_depth for
// another depth; short_write; no_memory; a line read's or the reduction's status.
Status write_tga(platform::File& file, ImageRecord& record, uint16_t depth,
                 MemoryServices& services);
// The same to the file named path, under a scratch name that becomes the target's only when the
// whole file is written; also cannot_create.
Status write_tga(const std::string& path, ImageRecord& record, uint16_t depth,
                 MemoryServices& services);

// The 18-byte header of the TGA stream of a picture (below).
Status write_tga_stream_header(platform::File& file, const PictureFacts& facts);

// The TGA stream: an uncompressed TGA file of 16, 24 or 32 bits written as a picture is decoded.
// start() writes the 18-byte header (image type 2; the picture's origin; its descriptor byte, or
// 0x20 for rows that run top row first), then the rows follow in the order they come. The target
// file, which the caller made under a scratch name, belongs to the sink: finish() puts it in
// place (target_create_failed when it cannot); a sink that goes without finishing leaves no file
// and an existing target as it was.
class TgaStreamSink final : public RowSink {
 public:
  explicit TgaStreamSink(platform::TargetFile target) : target_(std::move(target)) {}
  Status start(const PictureFacts& facts) override;
  Status write_rows(const uint8_t* rows, uint32_t n) override;
  Status finish() override;

 private:
  platform::TargetFile target_;
  size_t row_bytes_ = 0;
};
