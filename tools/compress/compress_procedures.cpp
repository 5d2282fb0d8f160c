#include "tools/compress/compress_procedures.h"

#include <memory>
#include <new>

#include "imaging/codec/encode/compress_driver.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/line_source.h"
#include "imaging/formats/tga.h"
#include "imaging/store/image_store.h"

Status prepare_compression(int16_t output_format, int16_t quality, int16_t save_palette) {
  reset_compression();
  if (output_format < 0 || output_format > 6) return st::bad_file;
  CompressionSettings& cs = compression;
  cs.output_format = output_format;
  cs.zunt = output_format == 0;
  cs.tiff_container = output_format == 2 || output_format == 4 || output_format == 6;
  cs.plain_container = !cs.tiff_container;
  cs.omit_palette = !(output_format == 0 && save_palette == 1);
  return map_quality(quality, cs.zunt, cs.quality);
}

Status compress_tga(const std::string& source, const std::string& target, int16_t output_format,
                    int16_t quality, int16_t save_palette, MemoryServices& services) {
  SQZ_TRY(prepare_compression(output_format, quality, save_palette));
  CompressionSettings& cs = compression;
  const ProbeResult probe = probe_file_kind(source);
  cs.source_kind = static_cast<int16_t>(probe.kind);
  if (probe.kind != FileKind::tga) return st::bad_file;
  uint8_t palette[768] = {};
  uint16_t width = 0, height = 0;
  uint8_t grey = 0;
  if (probe.source_bits == 8) {
    // An 8-bit TGA goes through the shared image record like the other loaded sources.
    cs.source_kind = static_cast<int16_t>(FileKind::tiff);
    SQZ_TRY(open_tga_for_compression(source, width, height, memory_preference::extended, 2, grey,
                                     services));
    if (grey == 1) cs.omit_palette = true;
    if (!cs.omit_palette) SQZ_TRY(compute_vga_palette(shared_image_record, palette));
  } else if (!cs.omit_palette) {
    SQZ_TRY(make_truecolour_palette(source, palette, services));
  }
  return compress_image(source, target, palette, width, height, grey, 0);
}

Status make_truecolour_palette(const std::string& source, uint8_t* palette,
                               MemoryServices& services) {
  FileInfo info;
  if (read_file_information(source, info) != st::ok || info.format != format_id::tga)
    return st::bad_file;
  ImageRecord record;
  SQZ_TRY(read_tga(source, record, kTgaLoadLines, memory_preference::extended, 0, 0, services));
  std::unique_ptr<uint16_t[]> histogram(new (std::nothrow) uint16_t[kColourCodes]());
  if (!histogram) return st::no_memory;
  SQZ_TRY(count_record_colours(record, histogram.get()));
  // The pixel count, as the reduction passes it: choose_palette takes its own 1/256 of it as the
  // population of an interval.
  choose_palette(uint32_t{record.width} * record.height, histogram.get(), kColourCodes, palette,
                 256);
  free_image_store(record);
  return st::ok;
}
