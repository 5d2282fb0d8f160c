// TIFF files: the reader that loads the first image of a TIFF file into an image record (or
// leaves an uncompressed picture in the file and lets the store fetch its rows), its form for
// the compression program, the 8-bit writer of an image record and the streaming 24-bit writer,
// a row sink.
// Files: tiff_read.cpp (reader), tiff_write.cpp (writers); beside them tiff_directory (the header
// and directory walk, also used by file_info), tiff_strips (strip decoding, rows to record lines,
// YCbCr), and the tags and directory writer in layout/.
//
// Reader (tiff_read.cpp).
//
// Pictures it loads are those of the strip layouts (tiff_strips.h): grey, palette, RGB and YCbCr,
// stored in strips uncompressed, as PackBits or as LZW (with or without predictor 2), chunky or
// with each sample in a plane of its own (PlanarConfiguration 2; not YCbCr). A missing
// RowsPerStrip puts every row in one strip, missing StripByteCounts give a strip the rest of the
// file. Records: 1, 4 or 8 bits of palette indices (the colour map's first 256 entries, or a
// grey palette; 8-bit grey records carry the greyscale mark and store grey levels, min-is-white
// ones inverted), or 24 bits of red, green, blue (colour order 0; YCbCr converted by TiffYcbcr,
// tiff_strips.h). Line 0 is the top row unless Orientation puts row 0 at the bottom (orientation
// code 0). Strips that end early, are corrupt or lie outside the file give black rows and a note in
// the caller's damage note. Nothing is kept between calls; a record left in the file keeps the file
// open until its store is freed.
//
// Writers (tiff_write.cpp): files of uncompressed strips, as the decompression program writes
// them; the 8-bit writer of an image record (a colour map, or grey levels when every palette
// entry is grey) and the streaming 24-bit writer, a row sink.
//
// Layout of every file (little-endian): the header, the one directory at offset 8 (entries in
// ascending tag order: NewSubfileType 0, ImageWidth, ImageLength, BitsPerSample, Compression 1,
// PhotometricInterpretation, StripOffsets, SamplesPerPixel, RowsPerStrip, StripByteCounts,
// XResolution and YResolution 150/1, PlanarConfiguration 1, and ColorMap for a palette picture),
// its values (the colour map, the resolutions, the bits 8, 8, 8, which BitsPerSample points to in
// a 24-bit picture and which an 8-bit one carries all the same, the strip tables of a picture of
// several strips), then the rows, top row first, unpadded. RowsPerStrip is the most rows whose
// bytes stay below 8,192 (at least one row), also where the picture has fewer rows. Targets are
// written under a scratch name and put in place only when all of the file is written.
//
// In: a TIFF file, or a record or decoded rows to write. Out: a loaded record (or one whose rows
// the store fetches from the file), or a TIFF file.
// State: none between calls (a record left in the file keeps it open); per writer (its scratch
// target, row chunk).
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

// The same, but any other picture of 8 or more record bits with row 0 at the top (compressed,
// converted, in planes) is left in the file as well, its strips decoded as the lines are read:
// from several threads at once through a cache of a few decoded strips (at most 6 MB of them),
// the strips ahead decoded side by side, when four strips fit into it; else in order, the line
// after the last continuing the decoding, a line before it or past its strip starting at that
// strip (pictures of planes whose strips do not fit are decoded into storage). Damage is noted
// into damage (which must outlive the record's reads) as the strips are decoded, the first note
// the one a load from the first strip to the last (plane after plane) would make. For a
// compression procedure that reads every line of the record, top line first.
Status open_tiff_rows_for_compression(const std::string& path, ImageRecord& record,
                                      MemoryServices& services, DamageNote* damage = nullptr,
                                      const platform::File* open = nullptr);

// How the rows of a picture fall into strips.
struct TiffStripPlan {
  uint32_t row_bytes = 0;
  uint32_t rows_per_strip = 0;
  uint32_t strip_bytes = 0;  // of every strip but the last
  uint32_t strip_count = 0;
  uint32_t last_strip_bytes = 0;
};
// row_bytes and height at least 1.
TiffStripPlan plan_tiff_strips(uint32_t row_bytes, uint32_t height);

// Writes a record as an 8-bit TIFF into file (open, at its start), top row first; a record of
// more than 8 bits is first reduced to 256 colours. A palette whose 256 entries are all grey
// gives a grey picture (photometric 1) of each pixel's palette grey, without a colour map; any
// other a palette picture (photometric 3) with the colour map (each byte x 256). ok; zero_size
// for an empty record; short_write; seek_failed; no_memory; a line read's or the reduction's
// status.
Status write_tiff(platform::File& file, ImageRecord& record, MemoryServices& services);
// The same to the file named path, under a scratch name put in place only when all of it is
// written (an existing file keeps its bytes on any failure); also cannot_create.
Status write_tiff(const std::string& path, ImageRecord& record, MemoryServices& services);

// The streaming 24-bit writer: takes the decoded rows as they come (grey bytes, 5-5-5 words,
// blue-green-red triplets or quadruplets) and writes them as red, green, blue, each at its place
// counted from the top (PictureFacts::top_down says which way they arrive), so the picture is the
// right way up in either order; a top-down arrival is written front to back, as a plain stream.
// finish() writes rows that never came as black; rows past the height are refused.
class TiffStreamWriter : public RowSink {
 public:
  explicit TiffStreamWriter(std::string path);
  // Creates the scratch file (cannot_create) and writes the header and directory (short_write);
  // zero_size for an empty picture, bad_file for one that a TIFF of 16-bit sizes and 32-bit
  // offsets cannot describe; no_memory.
  Status start(const PictureFacts& facts) override;
  // short_write, seek_failed; line_out_of_range for rows past the height; not_started.
  Status write_rows(const uint8_t* rows, uint32_t n) override;
  // Completes the file and puts it in place (cannot_create when it cannot be).
  Status finish() override;

 private:
  Status put_rows(uint32_t first, const uint8_t* rows, uint32_t n);

  std::string path_;
  PictureFacts facts_;
  platform::TargetFile target_;
  std::unique_ptr<uint8_t[]> chunk_;  // rows converted for one write
  uint32_t chunk_rows_ = 0;
  uint32_t row_bytes_ = 0;
  uint32_t data_offset_ = 0;
  uint32_t rows_written_ = 0;
  int64_t position_ = 0;  // of the file, after the last write
};
