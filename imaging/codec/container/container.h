// The compressed containers behind one interface: ZUNT (zunt.h: a TGA-like header, an optional
// palette and scrambled coded data without markers), JFIF (jfif_writer.h, jfif_reader.h, the
// stamp of jfif_stamp.h) and JTIF (jtif_writer.h, jtif_reader.h, jtif_directory.h: a TIFF file
// whose tiles hold the coded data). Each container is a ContainerFormat: the headers the encoder
// writes ahead of the coded data and the trailer behind it; the start of the file that the
// driver reads before the decoder (the ZUNT header and palette, the JFIF stream's start and
// stamp, nothing for JTIF); and the headers the decoder reads from the stream itself (the JPEG
// markers, the JTIF directory, nothing for ZUNT). The engines call the container of their
// parameter block's container code and know no container of their own.
//
// In: the parameter block, the encoder's output window, the source file open at its start and
// the input source of the decoder. Out: the container's bytes; what the container says about
// the picture, the parameter block's container fields (for ZUNT the size, sampling and tables
// the header implies) and the file positioned at the stream's start with the reader set up for
// it. State: none (a constant table of the three containers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "imaging/base/status.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/table_helpers.h"
#include "imaging/codec/decode/input_source.h"
#include "imaging/codec/decode/jpeg_frame.h"
#include "imaging/codec/decode/scramble_key.h"
#include "imaging/codec/encode/output_window.h"
#include "imaging/platform/file.h"

// What the container says about the picture beside the parameter block.
struct ContainerFacts {
  uint16_t x_origin = 0;  // ZUNT only, as the other header fields
  uint16_t y_origin = 0;
  uint8_t descriptor = 0;
  bool top_down = false;     // rows stored top row first (JTIF: the directory says, later)
  bool half_height = false;  // only every other row is coded
  int components = 3;
  bool has_palette = false;
  uint8_t palette[768] = {};  // the ZUNT palette as stored
};

// The quantisation tables of a ZUNT file, scaled by its quality value; the parameter block points
// at them.
struct ZuntTables {
  uint8_t luma[64] = {};
  uint8_t chroma[64] = {};
};

// Where the decoder's header reading puts what the stream says beside the parameter block.
struct StreamHeaders {
  TableSlots& slots;
  ComponentTableNumbers& numbers;
  TileArrays& tiles;
  bool& top_down;  // JTIF: the directory's orientation
  int& components;
  JpegFrame& frame;  // JFIF: what the headers say of the frame beyond the block
};

// One container's entries: what the engines ask of it, answered for ZUNT, JFIF or JTIF as the
// container's code says. State: the code alone (a constant of container.cpp).
class ContainerFormat {
 public:
  explicit constexpr ContainerFormat(Container container) : container_(container) {}
  // The headers ahead of the coded data, and the trailer after it, through the window.
  Status write_headers(const CodecParams& params, int components, OutputWindow& window) const;
  Status write_trailer(const CodecParams& params, OutputWindow& window) const;
  // The file up to the coded stream (see read_container).
  Status read_start(platform::File& file, FileReader& reader, CodecParams& params,
                    ZuntTables& tables, ContainerFacts& facts) const;
  // The stream's own headers up to its coded data, when the container has any.
  Status read_headers(InputSource& in, CodecParams& params, const StreamHeaders& out) const;
  // The stream carries its tables (else the caller fills the block).
  bool tables_in_stream() const { return container_ != kContainerBare; }

 private:
  Container container_;
};

// The version stamp of the JFIF files this system writes: a comment segment right after the APP0
// segment whose text names the writer and, in its last digit, the order of the rows (V1.00 bottom
// row first, V1.01 top row first). The decompressor reads that digit to turn the picture the
// right way up.
// State: constant.
inline constexpr char kStampBottomUp[] = "ZUNT Technologies Inc. V1.00";
inline constexpr char kStampTopDown[] = "ZUNT Technologies Inc. V1.01";
inline constexpr char kStampTopDownDigit = '1';

// SOI (2 bytes), APP0 (18 bytes) and the comment's marker and length (4 bytes) come first.
inline constexpr size_t kStampTextOffset = 24;
// The last digit of the version: the text's last character before its zero byte.
inline constexpr size_t kStampRowOrderOffset = kStampTextOffset + sizeof kStampBottomUp - 2;
static_assert(kStampRowOrderOffset == 51);

// The writers behind the entries. JFIF (jfif_writer.cpp): the headers (SOI, APP0, the COM version
// stamp, DQT, DRI, DHT, SOF0, SOS) ahead of the coded data and the EOI trailer; params holds the
// scaled quantisation tables and the Huffman tables of every component. JTIF (jtif_writer.cpp): a
// little-endian TIFF file with one directory that describes the image as JPEG-compressed tiles
// and carries the tables in the JPEG tags; the tiles hold the coded data, the trailer writes the
// tile arrays.
Status write_jfif_headers(const CodecParams& params, int components, OutputWindow& window);
Status write_jfif_trailer(OutputWindow& window);
Status write_jtif_headers(const CodecParams& params, OutputWindow& window);
Status write_jtif_trailer(const CodecParams& params, OutputWindow& window);

// The JTIF directory reader (jtif_reader.cpp): walks the one directory of a JTIF file against the
// entries the compression program writes (jtif_directory.h), reads the values that lie elsewhere in
// the file in the order of their offsets, and fills the parameter block, the decoder's table slots
// and the tile arrays.
//
// In: the input source at any position (the directory is read from stream position 0). Out: the
// image and tile size, restart interval, colour space, pixel model, sampling, resolution, each
// component's table pointers and the tile arrays; top_down from Orientation; components 1 for a
// one-component file. State: none beyond one call.
// ok, or a negative status; top_down and components are left alone unless the file sets them.
Status read_jtif_directory(InputSource& in, CodecParams& params, TableSlots& slots,
                           TileArrays& tiles, bool& top_down, int& components);

// The container of a parameter block's container code, or none for a code of none.
std::optional<ContainerFormat> container_format(int16_t container);

// What the search for another writer's scramble constant needs of a ZUNT file, from the block
// and tables that read_container filled.
ZuntCoding zunt_coding(const CodecParams& params, const ZuntTables& tables,
                       const ContainerFacts& facts);

// The file's start up to its coded data, through the container of container: kContainerBare
// (ZUNT), kContainerJfif or kContainerTiff. short_read when the header
// or palette is cut short or the stream's start cannot be reached; bad_quality_value for a ZUNT
// quality outside 1 to 255; bad_file for a half-height ZUNT file whose doubled height would pass
// 65,535 rows.
Status read_container(int16_t container, platform::File& file, FileReader& reader,
                      CodecParams& params, ZuntTables& tables, ContainerFacts& facts);
