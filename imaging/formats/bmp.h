// BMP files in the Windows and the OS/2 form: the file and information headers, the reader that
// loads a BMP file into an image record (or leaves a true-colour picture in the file and lets
// the store fetch its rows, as stored, converted or decoded), its form for the compression
// program, the 8-bit writer of both
// forms, and the streaming 24-bit writer, a row sink.
//
// The reader takes every information header size from 12 (the OS/2 core header, 3-byte palette
// entries) up (16 and 64: OS/2 2.x; 40, 52, 56, 108, 124: Windows; all with 4-byte entries), the
// pixel data where the file header says it starts, and the palette right after the information
// header (or after the masks that follow a 40-byte header). Pictures it loads: 1, 2, 4 and 8
// bits of palette indices, uncompressed or (8 and 4 bits) run-length coded; 16 bits of 5-5-5 (as
// 16-bit records); 24 bits; 32 bits whose red, green and blue are whole bytes (as 32-bit records
// of blue, green, red and a fourth byte); 16 and 32 bits of any other red, green and blue masks
// (compression 3, or 6 with an alpha mask) that are each one run of bits and do not overlap, as
// 24-bit records of blue, green, red with each channel scaled to 8 bits (5-6-5 as 5 and 6-bit
// channels are everywhere, the others with rounding); alpha is dropped. Other masks and other
// compressions are refused. Loaded records have line 0 at the top.
//
// In: a BMP file, or a record or decoded rows to write. Out: a loaded record (or one whose rows
// the store fetches from the file), or a BMP file.
// Files: bmp_read.cpp (header parsing, reader), bmp_write.cpp (header writing, the writers); RLE8
// and RLE4 are run_length.h.
// State: none between calls; per BmpStreamWriter (its scratch target).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/formats/row_io.h"
#include "imaging/platform/file.h"
#include "imaging/platform/target_file.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

// The header form a writer puts: the Windows one (40 bytes, 4-byte palette entries) or the OS/2
// one (12 bytes, 3-byte entries).
enum class BmpForm : uint8_t { windows = 1, os2 = 2 };

struct BmpFileHeader {
  uint32_t file_size = 0;
  uint16_t reserved1 = 0, reserved2 = 0;
  uint32_t data_offset = 0;  // where the pixel data starts
};

// The information header, as far as the file's header size holds it; fields it does not hold
// stay 0.
struct BmpInfoHeader {
  uint32_t header_size = 40;
  int32_t width = 0;
  int32_t height = 0;  // negative: the rows are stored top row first
  uint16_t planes = 1;
  uint16_t bits = 0;
  uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
  uint32_t image_size = 0;
  int32_t x_pixels_per_metre = 0, y_pixels_per_metre = 0;
  uint32_t colours_used = 0;
  uint32_t colours_important = 0;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;  // headers of 52 bytes on
};

inline constexpr size_t kBmpFileHeaderSize = 14;
inline constexpr uint32_t kBmpCoreHeaderSize = 12;
inline constexpr uint32_t kBmpInfoHeaderSize = 40;
inline constexpr uint32_t kBmpLargestHeader = 124;  // the V5 header; larger ones are read so far

namespace bmp_compression {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t rle8 = 1;
inline constexpr uint32_t rle4 = 2;
inline constexpr uint32_t bit_fields = 3;
inline constexpr uint32_t alpha_bit_fields = 6;  // masks of red, green, blue and alpha
}  // namespace bmp_compression

void parse_bmp_file_header(const uint8_t* bytes, BmpFileHeader& header);
void put_bmp_file_header(const BmpFileHeader& header, uint8_t* bytes);
// Parses an information header of header.header_size bytes (at most kBmpLargestHeader of them
// given): 12 is the OS/2 core layout, any other size the Windows layout as far as it goes.
void parse_bmp_info_header(const uint8_t* bytes, uint32_t size, BmpInfoHeader& header);
// Puts the 40-byte Windows header or the 12-byte core header; returns the bytes put.
size_t put_bmp_info_header(const BmpInfoHeader& header, BmpForm form, uint8_t* bytes);

// Bytes of one stored row: width x bits rounded up to a multiple of 4 bytes.
uint32_t bmp_row_bytes(uint32_t width, uint16_t bits);

// Loads a BMP file into a record (its lines too with mode kLoadLines). With a preference that
// asks for source-file storage, a picture of 8 bits or more is left in the file and fetched from
// there, from several threads at once (the file stays open until the store is freed; line 0 is
// then the file's first row): uncompressed rows of 8-bit indices, 5-5-5, 24 or standard 32-bit
// pixels as they are stored, those of other masks converted to the record's pixels as they are
// read, RLE8 rows decoded from where a first walk through the data (which notes its damage)
// found each row to start; a picture under 8 bits gives bad_source_storage. A last row whose
// padding the file lacks reads as padded with zeros. ok; no_file_name,
// cannot_open; bad_file for a short or unusable header (sizes of 0 or above 65,535, a depth,
// plane count, compression or mask set it does not take, pixel data outside the file);
// short_read for a palette past the end of the file or uncompressed rows that the file does not
// hold whole, or run-length data too short to reach every row; no_memory; the store's status.
// Run-length data that ends early or runs past a row's end, and a palette with no room, are
// noted in damage, when given.
Status read_bmp(const std::string& path, ImageRecord& record, int mode, uint16_t preference,
                int16_t x, int16_t y, MemoryServices& services, DamageNote* damage = nullptr,
                const platform::File* open = nullptr);
// Loads a BMP source for the compression program into record: left in the file where it can
// be, else loaded into storage of one conventional block first. The reader's status, or
// too_few_bits (the record freed) for a picture of fewer than 8 bits.
Status open_bmp_for_compression(const std::string& path, ImageRecord& record,
                                MemoryServices& services, DamageNote* damage = nullptr,
                                const platform::File* open = nullptr);
// Writes a record as an 8-bit BMP of the given form into file (open, at its start), bottom row
// first, rows padded with zeros to a multiple of 4 bytes, with a 256-entry palette; a record of
// more than 8 bits is first reduced to 256 colours. ok; zero_size for an empty record;
// short_write; no_memory; a line read's or the reduction's status.
Status write_bmp(platform::File& file, ImageRecord& record, BmpForm form, MemoryServices& services);
// The same to the file named path, written under a scratch name and put in place only when all
// of it is written (an existing file keeps its bytes on any failure); also cannot_create.
Status write_bmp(const std::string& path, ImageRecord& record, BmpForm form,
                 MemoryServices& services);

// The streaming 24-bit writer: takes the decoded rows as they come and places each at its own
// row of the bottom-up file, so the picture is the right way up in whichever order the rows
// arrive (PictureFacts::top_down). Rows of grey bytes, 5-5-5 words, blue-green-red triplets or
// quadruplets are written as blue, green, red, each padded with zeros to a multiple of 4 bytes
// from the writer's own row buffer. A bottom-up arrival is written front to back, as a plain
// stream. finish() writes rows that never came as black; rows past the height are refused. The
// file is written under a scratch name and put in place by finish(); a writer that goes without
// finishing leaves an existing file of the name as it was.
class BmpStreamWriter : public RowSink {
 public:
  BmpStreamWriter(std::string path, BmpForm form);
  // Creates the scratch file (cannot_create) and writes the headers (short_write); bad_file for
  // a picture that the form's header or the 32-bit file size cannot describe.
  Status start(const PictureFacts& facts) override;
  // short_write; line_out_of_range for rows past the height.
  Status write_rows(const uint8_t* rows, uint32_t n) override;
  // Completes the file and puts it in place (cannot_create when it cannot be).
  Status finish() override;

 private:
  Status put_row(uint32_t k, const uint8_t* row);

  std::string path_;
  BmpForm form_;
  PictureFacts facts_;
  platform::TargetFile target_;
  std::unique_ptr<uint8_t[]> row_;
  uint32_t row_bytes_ = 0;
  uint32_t data_offset_ = 0;
  uint32_t rows_written_ = 0;
  int64_t position_ = 0;  // of the file, after the last write
};
