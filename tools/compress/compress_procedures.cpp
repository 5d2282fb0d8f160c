#include "tools/compress/compress_procedures.h"

#include <memory>
#include <new>

#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/record_rows.h"
#include "imaging/formats/tga.h"
#include "imaging/store/image_store.h"

Status prepare_compression(OutputFormat output_format, int16_t quality, int16_t save_palette,
                           CompressionSettings& cs) {
  cs = CompressionSettings{};
  const int format = static_cast<int>(output_format);
  if (format < 0 || format >= kOutputFormats) return st::bad_file;
  cs.output_format = output_format;
  cs.zunt = output_format == OutputFormat::zunt;
  cs.tiff_container = output_format == OutputFormat::jtif ||
                      output_format == OutputFormat::zunt_jtif_411 ||
                      output_format == OutputFormat::zunt_jtif_422;
  cs.plain_container = !cs.tiff_container;
  cs.omit_palette = !(cs.zunt && save_palette == 1);
  return map_quality(quality, cs.zunt, cs.quality);
}

Status compress_tga(const std::string& source, const std::string& target,
                    OutputFormat output_format, int16_t quality, int16_t save_palette,
                    MemoryServices& services, DamageNote& damage) {
  CompressionSettings settings;
  SQZ_TRY(prepare_compression(output_format, quality, save_palette, settings));
  const ProbeResult probe = probe_file_kind(source);
  if (probe.kind != FileKind::tga) return st::bad_file;
  // Only depths a TGA file holds pixels of are read at all.
  const uint16_t depth = probe.source_bits;
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return st::bad_file;
  uint8_t palette[768] = {};
  if (probe.source_bits == 8) {
    // An 8-bit TGA is loaded into an image record, like the sources of the other formats.
    ImageRecord record;
    uint8_t grey = 0;
    SQZ_TRY(open_tga_for_compression(source, record, memory_preference::extended, 2, grey, services,
                                     &damage));
    if (grey == 1) settings.omit_palette = true;
    if (!settings.omit_palette) SQZ_TRY(compute_vga_palette(record, palette));
    RecordRows rows(record);
    return compress_image(rows, target, palette, settings);
  }
  // Deeper TGA files are not loaded: the driver reads them from disk.
  if (!settings.omit_palette) SQZ_TRY(make_truecolour_palette(source, palette, services, damage));
  TgaFileRows rows(source, &damage);
  return compress_image(rows, target, palette, settings);
}

Status make_truecolour_palette(const std::string& source, uint8_t* palette,
                               MemoryServices& services, DamageNote& damage) {
  FileInfo info;
  if (read_file_information(source, info) != st::ok || info.format != format_id::tga)
    return st::bad_file;
  ImageRecord record;
  SQZ_TRY(
      read_tga(source, record, kLoadLines, memory_preference::extended, 0, 0, services, &damage));
  std::unique_ptr<uint16_t[]> histogram(new (std::nothrow) uint16_t[kColourCodes]());
  if (!histogram) return st::no_memory;
  // A depth the store has no lines for (15 or 31 bits, say) leaves the record without pixels:
  // nothing is counted, and the driver refuses the source afterwards.
  if (record.bytes_per_line == rounded_line_bytes(record.width, record.bits_per_pixel))
    SQZ_TRY(count_record_colours(record, histogram.get()));
  // The pixel count, as the reduction passes it: choose_palette takes its own 1/256 of it as the
  // population of an interval.
  choose_palette(uint32_t{record.width} * record.height, histogram.get(), kColourCodes, palette,
                 256);
  free_image_store(record);
  return st::ok;
}
