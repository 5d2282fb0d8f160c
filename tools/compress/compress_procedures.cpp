#include "tools/compress/compress_procedures.h"

#include <memory>
#include <new>
#include <utility>

#include "imaging/base/allocate.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/record_rows.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tiff.h"
#include "imaging/store/image_store.h"

namespace {

// A loaded record compressed: the palette to be stored (none for grey sources), then the
// driver over the record's rows; top_down when the source's own order is the top row first.
Status compress_record(ImageRecord& record, bool grey, bool top_down, CompressionSettings& settings,
                       const std::string& target) {
  uint8_t palette[768] = {};
  if (grey) settings.omit_palette = true;
  if (!settings.omit_palette) SQZ_TRY(compute_vga_palette(record, palette));
  RecordRows rows(record, top_down);
  return compress_image(rows, target, palette, settings);
}

// The reader's description of a source's picture, without its lines.
Status describe_source(const std::string& source, uint8_t format, ImageRecord& r,
                       MemoryServices& services, const platform::File* open) {
  init_image_record(r, 0, 0, 24);
  switch (format) {
    case format_id::pcx:
      return read_pcx(source, r, 0, memory_preference::extended, 0, 0, services, nullptr, open);
    case format_id::bmp:
      return read_bmp(source, r, 0, memory_preference::any, 0, 0, services, nullptr, open);
    case format_id::tiff:
      return read_tiff(source, r, 0, memory_preference::any, 0, 0, services, nullptr, open);
    case format_id::gif:
      return read_gif(source, r, 0, memory_preference::extended, 0, 0, services, nullptr, open);
    case format_id::tga:
      return read_tga(source, r, 0, memory_preference::extended, 0, 0, services, nullptr, open);
    default:
      return st::bad_file;
  }
}

// A compression that failed before it read every line of a record left in its file: the lines
// are read now, so that the damage a load would have met is noted all the same.
void note_every_line(ImageRecord& record) {
  std::unique_ptr<uint8_t[]> line = try_make_unique<uint8_t[]>(record.bytes_per_line);
  if (!line) return;
  for (int32_t y = 0; y < record.height; ++y)
    if (read_image_line(record, line.get(), y, record.bytes_per_line) != st::ok) return;
}

// The frame of the procedures whose sources are loaded into a record: the settings, the file
// kind, the checks before loading, the reader's open-for-compression entry (load), the record's
// compression. A TIFF's rows come top row first, and a TIFF record with the greyscale mark is
// compressed as grey.
template <typename Load>
Status compress_loaded(const SourceFile& source, const std::string& target,
                       OutputFormat output_format, int16_t quality, int16_t save_palette,
                       FileKind kind, uint8_t format, MemoryServices& services,
                       const std::optional<EngineOptions>& engine, Load&& load) {
  CompressionSettings settings;
  SQZ_TRY(prepare_compression(output_format, quality, save_palette, settings));
  settings.engine = engine;
  if (source.info.kind != kind) return st::bad_file;
  SQZ_TRY(check_before_loading(source.path, format, settings, services, &source.file));
  ImageRecord record;
  SQZ_TRY(load(record));
  const bool tiff = format == format_id::tiff;
  const bool grey = tiff && (record.flags & image_flag::grey) != 0;
  const Status s = compress_record(record, grey, tiff, settings, target);
  if (s != st::ok && tiff && (record.flags & image_flag::source_file)) note_every_line(record);
  return s;
}

// Whether the compression reads every line of the record, in order from its first: a source
// whose reader decodes its lines as they are read may be left in its file then, and says what
// damage it meets in the order a load would. Half height passes over the last line of an odd
// height.
bool reads_every_line_once(OutputFormat output_format, int16_t quality, int16_t save_palette) {
  CompressionSettings settings;
  if (prepare_compression(output_format, quality, save_palette, settings) != st::ok) return false;
  return !(settings.zunt && settings.quality.half_height);
}

}  // namespace

Status check_before_loading(const std::string& source, uint8_t format,
                            const CompressionSettings& settings, MemoryServices& services,
                            const platform::File* open) {
  ImageRecord described;
  if (describe_source(source, format, described, services, open) != st::ok ||
      described.bits_per_pixel < 8)
    return st::ok;
  RecordRows rows(described, format == format_id::tiff);
  SourceFacts facts;
  SQZ_TRY(rows.start(facts, RowOrder::source));
  return check_compressible(facts, settings);
}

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

Status compress_tga(SourceFile& source, const std::string& target, OutputFormat output_format,
                    int16_t quality, int16_t save_palette, MemoryServices& services,
                    DamageNote& damage, const std::optional<EngineOptions>& engine) {
  CompressionSettings settings;
  SQZ_TRY(prepare_compression(output_format, quality, save_palette, settings));
  settings.engine = engine;
  const FileInfo& info = source.info;
  if (info.kind != FileKind::tga) return st::bad_file;
  // Only depths a TGA file holds pixels of are read at all.
  const uint16_t depth = info.source_bits;
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return st::bad_file;
  if (depth == 8 || tga_file_grey_with_alpha(source.file)) {
    // An 8-bit TGA is loaded into an image record, like the sources of the other formats; so is
    // a grey one with alpha, as the 8-bit grey picture of its grey bytes.
    SQZ_TRY(check_before_loading(source.path, format_id::tga, settings, services, &source.file));
    ImageRecord record;
    SQZ_TRY(open_tga_for_compression(source.path, record, memory_preference::extended, services,
                                     &damage, &source.file));
    return compress_record(record, (record.flags & image_flag::grey) != 0, false, settings, target);
  }
  uint8_t palette[768] = {};
  // Deeper TGA files are not loaded: the driver reads them from disk. Their palette is counted
  // from a loaded record, and only for a picture the driver could take.
  if (!settings.omit_palette) {
    SourceFacts facts;
    facts.width = info.width;  // a TGA file's header fields
    facts.height = info.height;
    facts.depth = depth;
    SQZ_TRY(check_compressible(facts, settings));
  }
  if (!settings.omit_palette) SQZ_TRY(make_truecolour_palette(source, palette, services, damage));
  // The rows are read from the file the information was read from.
  TgaFileRows rows(std::move(source.file), &damage);
  return compress_image(rows, target, palette, settings);
}

Status compress_pcx(SourceFile& source, const std::string& target, OutputFormat output_format,
                    int16_t quality, int16_t save_palette, MemoryServices& services,
                    DamageNote& damage, const std::optional<EngineOptions>& engine) {
  CompressionSettings settings;
  SQZ_TRY(prepare_compression(output_format, quality, save_palette, settings));
  if (!settings.omit_palette) {
    // The palette to be stored is chosen from the colours of the whole picture, loaded.
    return compress_loaded(source, target, output_format, quality, save_palette, FileKind::pcx,
                           format_id::pcx, services, engine, [&](ImageRecord& record) {
                             return open_pcx_for_compression(source.path, record,
                                                             memory_preference::extended, services,
                                                             &damage, &source.file);
                           });
  }
  settings.engine = engine;
  if (source.info.kind != FileKind::pcx) return st::bad_file;
  SQZ_TRY(check_before_loading(source.path, format_id::pcx, settings, services, &source.file));
  // Other PCX files are not loaded: the driver reads their rows from the file the information
  // was read from.
  PcxFileRows rows(source.path, std::move(source.file), &damage);
  SQZ_TRY(rows.open());
  const uint8_t palette[768] = {};
  return compress_image(rows, target, palette, settings);
}

Status compress_bmp(SourceFile& source, const std::string& target, OutputFormat output_format,
                    int16_t quality, int16_t save_palette, MemoryServices& services,
                    DamageNote& damage, const std::optional<EngineOptions>& engine) {
  return compress_loaded(source, target, output_format, quality, save_palette, FileKind::bmp,
                         format_id::bmp, services, engine, [&](ImageRecord& record) {
                           return open_bmp_for_compression(source.path, record, services, &damage,
                                                           &source.file);
                         });
}

Status compress_tiff(SourceFile& source, const std::string& target, OutputFormat output_format,
                     int16_t quality, int16_t save_palette, MemoryServices& services,
                     DamageNote& damage, const std::optional<EngineOptions>& engine) {
  const bool once = reads_every_line_once(output_format, quality, save_palette);
  return compress_loaded(source, target, output_format, quality, save_palette, FileKind::tiff,
                         format_id::tiff, services, engine, [&](ImageRecord& record) {
                           return once ? open_tiff_rows_for_compression(
                                             source.path, record, services, &damage, &source.file)
                                       : open_tiff_for_compression(source.path, record, services,
                                                                   &damage, &source.file);
                         });
}

Status compress_gif(SourceFile& source, const std::string& target, OutputFormat output_format,
                    int16_t quality, int16_t save_palette, MemoryServices& services,
                    DamageNote& damage, const std::optional<EngineOptions>& engine) {
  CompressionSettings settings;
  SQZ_TRY(prepare_compression(output_format, quality, save_palette, settings));
  settings.engine = engine;
  if (source.info.kind != FileKind::gif) return st::bad_file;
  SQZ_TRY(check_before_loading(source.path, format_id::gif, settings, services, &source.file));
  // The palette to be stored is the file's own, in the order of its colour codes: the reader's
  // description holds it. The rows are decoded from the file as the engine asks for them.
  ImageRecord described;
  SQZ_TRY(read_gif(source.path, described, 0, memory_preference::extended, 0, 0, services, nullptr,
                   &source.file));
  uint8_t palette[768] = {};
  if (!settings.omit_palette) SQZ_TRY(compute_vga_palette(described, palette));
  GifFileRows rows(source.path, std::move(source.file), services, &damage);
  return compress_image(rows, target, palette, settings);
}

Status make_truecolour_palette(const SourceFile& source, uint8_t* palette, MemoryServices& services,
                               DamageNote& damage) {
  if (source.info.format != format_id::tga) return st::bad_file;
  ImageRecord record;
  SQZ_TRY(read_tga(source.path, record, kLoadLines, memory_preference::extended, 0, 0, services,
                   &damage, &source.file));
  std::unique_ptr<uint16_t[]> histogram = try_make_unique<uint16_t[]>(kColourCodes);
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
