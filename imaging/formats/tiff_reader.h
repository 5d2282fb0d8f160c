// The TIFF reader: loads the first image of a TIFF file into an image record, or leaves an
// uncompressed picture in the file and lets the store fetch its rows; its form for the
// compression program.
//
// Pictures it loads are those of the strip layouts (tiff_strips.h): grey, palette, RGB and YCbCr,
// stored in strips uncompressed, as PackBits or as LZW (with or without predictor 2), chunky or
// with each sample in a plane of its own (PlanarConfiguration 2; not YCbCr). A missing
// RowsPerStrip puts every row in one strip, missing StripByteCounts give a strip the rest of the
// file. Records: 1, 4 or 8 bits of palette indices (the colour map's first 256 entries, or a
// grey palette; 8-bit grey records carry the greyscale mark and store grey levels, min-is-white
// ones inverted), or 24 bits of red, green, blue (colour order 0; YCbCr converted by tiff_ycbcr).
// Line 0 is the top row unless Orientation puts row 0 at the bottom (orientation code 0). Strips
// that end early, are corrupt or lie outside the file give black rows and a note in the caller's
// damage note. Nothing is kept between calls; a record left in the file keeps the file open
// until its store is freed.
// State: none between calls (a record left in the file keeps it open).
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/platform/file.h"
#include "imaging/store/image_record.h"
#include "imaging/store/memory_providers.h"

// Loads a TIFF file's first image into a record (its lines too with mode kLoadLines). With a
// preference that asks for source-file storage, an uncompressed chunky picture of one 8-bit
// palette or min-is-black sample, or of three 8-bit RGB samples, whose strips the file holds
// whole is left in the file (line 0 the file's first row); any other picture gives
// bad_source_storage. ok; no_file_name, cannot_open; bad_file for a header or directory that
// cannot be read or a layout the reader does not take (tiles, floating-point or mixed samples,
// sizes of 0 or above 65,535, a palette picture without its colour map);
// bad_tiff_compression for a compression other than none, PackBits and LZW; short_read for a
// picture larger than its file could hold; no_memory; the store's status.
Status read_tiff(const std::string& path, ImageRecord& record, int mode, uint16_t preference,
                 int16_t x, int16_t y, MemoryServices& services, DamageNote* damage = nullptr,
                 const platform::File* open = nullptr);

// Loads a TIFF source for the compression program into record: left in the file where it can
// be, else decoded into storage of the store's usual preferences (conventional memory first,
// then EMS, XMS, a temporary file). The reader's status, or too_few_bits (the record freed) for
// a picture of fewer than 8 bits. A grey picture has the record's greyscale mark.
Status open_tiff_for_compression(const std::string& path, ImageRecord& record,
                                 MemoryServices& services, DamageNote* damage = nullptr,
                                 const platform::File* open = nullptr);
