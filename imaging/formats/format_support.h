// What the raster readers and writers do the same way.
//
// In: a reader's path and record, or a writer's record and target path. Out: the reader's source
// opened and its record set up (geometry, palette, facts of the file, source name); the 8-bit
// record a palette writer writes; a target written under a scratch name and put in place only on
// success. Buffers that may fail come from try_make_unique (base/allocate.h).
// State: none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/base/allocate.h"
#include "imaging/base/status.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

// Mode bit of the readers: allocate the record's store and load the lines.
inline constexpr int kLoadLines = 4;

// True when the record holds storage of its own or reads the source file.
bool holds_store(const ImageRecord& record);

// Sets a record up for a picture of width x height at bits per pixel: a record without storage
// is initialised and takes x and y as its position; one whose storage has another geometry is
// freed and initialised the same way; one whose storage fits keeps it and its position.
void prepare_record(ImageRecord& record, uint16_t width, uint16_t height, uint16_t bits, int16_t x,
                    int16_t y);

// The name part of a path (after the last "/", ":" or blank).
std::string name_part(const std::string& path);

// What a reader found out about its file, for the record it fills.
struct RecordSetup {
  uint16_t width = 0, height = 0, bits = 0;
  int16_t x = 0, y = 0;  // the positions a record without storage takes
  uint8_t format = 0;
  uint8_t orientation = 2;
  uint8_t colour_order = 1;
  uint16_t palette_count = 0;
  const uint8_t* palette = nullptr;  // 256 entries of red, green, blue
  uint64_t source_size = 0;
};
// The start of every reader: checks the record it loads into (image_store.h) and opens its source
// read-only into file; no_file_name for an empty path, cannot_open when it does not open. Given
// the source already open (open), file is a second descriptor of that same open file, at its
// start, and the path is not opened again.
Status open_reader_source(const std::string& path, ImageRecord& record, platform::File& file,
                          const platform::File* open = nullptr);

// Gives a record the geometry (prepare_record) and the facts of a file; the source name is the
// name part of path.
void set_up_record(ImageRecord& record, const RecordSetup& setup, const std::string& path);

// The record a writer of 8-bit palette files writes: the record itself when it has 8 bits or
// fewer, else its reduction to 256 colours, made in reduced. The reduction's status.
Status eight_bit_record(ImageRecord& record, ImageRecord& reduced, ImageRecord*& out,
                        MemoryServices& services);

// Writes a target through write under a scratch name and puts it in place under path only when
// write succeeded, so that an existing file of that name keeps its bytes on any failure.
// cannot_create when the scratch file cannot be made or put in place; else write's status.
Status write_target(const std::string& path, const std::function<Status(platform::File&)>& write);
