#include "tools/decompress/decompress_procedures.h"

#include "imaging/codec/decode/decompress_driver.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/tga.h"
#include "imaging/store/image_store.h"

Status prepare_decompression(const std::string& source) {
  reset_decode_settings();
  FileKind kind = probe_file_kind(source).kind;
  decode_settings.container_kind = static_cast<int16_t>(kind);
  return (kind == FileKind::zunt || kind == FileKind::jfif || kind == FileKind::jtif)
             ? st::ok
             : st::bad_file;
}

Status decompress_to_tga(const std::string& source, const std::string& target, int16_t code,
                         MemoryServices& services) {
  SQZ_TRY(prepare_decompression(source));
  DecodeSettings& ds = decode_settings;
  if (code == 0) {
    ds.output_pixel_bytes = 3;
    ds.store_in_record = true;
  } else {
    ds.output_pixel_bytes = code + 1;  // 1, 2, 3 give 2, 3 and 4 bytes
  }
  ImageRecord record, reduced;
  Status status = decompress_file(source, target, record, services);
  if (status != st::ok || code != 0) return status;

  if (ds.top_down) record.orientation = 0;
  if (!ds.palette_in_use) {
    record.colour_order = 1;
    SQZ_TRY(reduce_to_256_colours(record, reduced, 256, services));
    free_image_store(record);
    copy_image_record(record, reduced);
  }
  SQZ_TRY(write_tga(target, record, 8, services));
  free_image_store(record);
  return status;
}
