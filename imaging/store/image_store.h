// The image store: the lines of an image record in one of five kinds of storage (a conventional
// block for images under 64 KB, EMS, XMS, a temporary file behind a 32 KB write-back window, or
// the source file itself behind a 32 KB read window), read and written whole lines by number.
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
// Writes count bytes of a line (cut to the bytes per line).
Status write_image_line(ImageRecord& record, const uint8_t* buffer, int32_t line, uint32_t count);
// Fills the storage with zero bytes.
Status clear_image_store(ImageRecord& record);
// Address of pixel x of a line of a record in one conventional block, else none.
uint8_t* pixel_address(ImageRecord& record, int32_t line, uint32_t x);
// Copies the whole record; the copy shares the source's storage.
void copy_image_record(ImageRecord& target, const ImageRecord& source);
