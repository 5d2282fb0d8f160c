#include "tools/decompress/decompress_procedures.h"

#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/tga.h"
#include "imaging/store/image_store.h"

Status prepare_decompression(const std::string& source, DecodeSettings& settings) {
  settings = DecodeSettings{};
  const FileKind kind = probe_file_kind(source).kind;
  settings.container = kind;
  return (kind == FileKind::zunt || kind == FileKind::jfif || kind == FileKind::jtif)
             ? st::ok
             : st::bad_file;
}

namespace {

// The pixels of a TGA stream of each depth.
OutputPixels tga_stream_pixels(OutputCode code) {
  switch (code) {
    case OutputCode::tga16:
      return OutputPixels::rgb555;
    case OutputCode::tga32:
      return OutputPixels::bgrx;
    default:
      return OutputPixels::bgr;
  }
}

// The record the driver filled, as an 8-bit TGA: with the file's palette, or reduced to 256
// colours first.
Status write_tga8(const std::string& target, const DecodeResults& results, ImageRecord& record,
                  MemoryServices& services) {
  if (results.top_down) record.orientation = 0;
  if (!results.palette_in_use) {
    ImageRecord reduced;
    record.colour_order = 1;
    SQZ_TRY(reduce_to_256_colours(record, reduced, 256, services));
    free_image_store(record);
    copy_image_record(record, reduced);
  }
  SQZ_TRY(write_tga(target, record, 8, services));
  free_image_store(record);
  return st::ok;
}

}  // namespace

Status decompress_to_tga(const std::string& source, const std::string& target, OutputCode code,
                         MemoryServices& services) {
  DecodeSettings settings;
  SQZ_TRY(prepare_decompression(source, settings));
  if (code == OutputCode::tga8) {
    settings.pixels = OutputPixels::bgr;
    settings.store_in_record = true;
  } else {
    settings.pixels = tga_stream_pixels(code);
  }
  ImageRecord record;
  DecodeResults results;
  SQZ_TRY(decompress_file(source, target, settings, results, record, services));
  if (code != OutputCode::tga8) return st::ok;
  return write_tga8(target, results, record, services);
}
