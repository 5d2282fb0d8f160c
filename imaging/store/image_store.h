// The image store: the lines of an image record in one of five kinds of storage (a conventional
// block for images under 64 KB, EMS, XMS, a temporary file behind a 32 KB write-back window, or
// the source file itself behind a 32 KB read window), read and written whole lines by number;
// runs of lines of a block, a temporary file or a source file also read at their places.
// State: in the record.
#pragma once

#include <cstdint>

#include "imaging/base/status.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

// Bytes of one line of w pixels at bits per pixel, rounded up to a multiple of 4; 0 for depths
// other than 1, 2, 4, 8, 16, 24 and 32.
uint32_t rounded_line_bytes(uint16_t width, uint16_t bits);

// Sets the geometry and resets the access state; allocates nothing.
void init_image_record(ImageRecord& record, uint16_t width, uint16_t height, uint16_t bits);
// Makes an inconsistent record count as holding no storage.
void check_image_record(ImageRecord& record);
// ok; no_memory when no allowed provider could take the image; bad_source_storage for
// source-file storage of a format other than 1, 2, 3, 4 or 6. EMS, XMS and temporary files come
// from services, which must outlive the storage.
Status allocate_image_store(ImageRecord& record, uint16_t preference, MemoryServices& services);
// Releases the storage of whatever kind; the geometry and palette stay.
void free_image_store(ImageRecord& record);
// Reads count bytes of a line (cut to the bytes per line). ok when they were read; short_read
// when a source file ends before the line does (it was cut short after the reader checked it);
// moved, when given, gets the bytes delivered, fewer only where a source file's data ends.
Status read_image_line(ImageRecord& record, uint8_t* buffer, int32_t line, uint32_t count,
                       uint32_t* moved = nullptr);
// Whether read_image_lines_at can read the record's lines: lines in one conventional block, in a
// temporary file, or left in a source file whose reader reads at places.
bool reads_lines_at(const ImageRecord& record);
// The bytes one line takes where read_image_lines_at reads it: the source file's line for lines
// left in the source file, the bytes per line otherwise.
uint32_t stored_line_bytes(const ImageRecord& record);
// Reads lines first to first + n - 1, stored_line_bytes each, one after another into the pieces
// (n x stored_line_bytes bytes in all), without a seek and without touching the record, so that
// several threads can read at once; a temporary file's lines after settle_image_store. ok;
// short_read when the data ends before the last line does; no_storage when the lines cannot be
// read so.
Status read_image_lines_at(const ImageRecord& record, int32_t first, uint32_t n,
                           const platform::File::Piece* pieces, int count);
// Writes a temporary file's window back, so that reads at places see every line written.
Status settle_image_store(ImageRecord& record);
// Writes count bytes of a line (cut to the bytes per line).
Status write_image_line(ImageRecord& record, const uint8_t* buffer, int32_t line, uint32_t count);
// Fills the storage with zero bytes.
Status clear_image_store(ImageRecord& record);
// Address of pixel x of a line of a record in one conventional block, else none.
uint8_t* pixel_address(ImageRecord& record, int32_t line, uint32_t x);
// Copies the whole record; the copy shares the source's storage.
void copy_image_record(ImageRecord& target, const ImageRecord& source);
