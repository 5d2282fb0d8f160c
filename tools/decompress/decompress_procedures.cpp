/*
 * Decodes one compressed file into a TGA, PCX, GIF, BMP or TIFF target along one of three paths.
 * For 8-bit targets the driver fills an image record, which write_8_bits passes to a format writer
 * supplied as a lambda. For 24-bit BMP and TIFF the driver gets a row sink, and for the deeper TGA
 * forms just a pixel layout and the target's name. All paths start from prepare_decompression,
 * which resets the settings, so every other field must be set after it.
 */
#include "tools/decompress/decompress_procedures.h"

#include <functional>

#include "imaging/formats/bmp.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tiff.h"
#include "imaging/store/image_store.h"

// The settings are filled in even when bad_file is returned, so the status has to be checked
// before they are used. They keep a pointer to source.file, so the source must outlive them.
Status prepare_decompression(SourceFile& source, DecodeSettings& settings) {
  settings = DecodeSettings{};
  const FileKind kind = source.info.kind;
  settings.container = kind;
  settings.source_file = &source.file;
  return (kind == FileKind::zunt || kind == FileKind::jfif || kind == FileKind::jtif)
             ? st::ok
             : st::bad_file;
}

namespace {

// The pixels of a TGA stream of each depth.
OutputPixels tga_stream_pixels(OutputCode code) {
  // tga8 does not get this far, because decompress_to_tga sends it to the record path first; the
  // default therefore serves tga24.
  switch (code) {
    case OutputCode::tga16:
      return OutputPixels::rgb555;
    case OutputCode::tga32:
      return OutputPixels::bgrx;
    default:
      return OutputPixels::bgr;
  }
}

// Writes the 8-bit record of the picture to its target.
using RecordWriter = std::function<Status(ImageRecord&)>;

// The record the driver filled, as an 8-bit file: with the file's palette, or its colour codes
// reduced to 256 colours first.
Status write_8_bits(const DecodeResults& results, ImageRecord& record, MemoryServices& services,
                    const RecordWriter& write) {
  // Done ahead of the reduction, which takes this record as its input; without top_down the record
  // keeps the orientation it came with.
  if (results.top_down) record.orientation = 0;
  // Without a palette the record holds colour codes, which an 8-bit file can't store. The old
  // store is freed only once the reduction has read it, and before the copy writes over the record
  // that refers to it.
  if (!results.palette_in_use) {
    ImageRecord reduced;
    SQZ_TRY(reduce_to_256_colours(record, reduced, 256, services));
    free_image_store(record);
    copy_image_record(record, reduced);
  }
  SQZ_TRY(write(record));
  free_image_store(record);
  return st::ok;
}

// The settings of a file for an 8-bit target, or a 24-bit BMP or TIFF target (true_colour).
Status prepare_for(SourceFile& source, bool true_colour, DamageNote& damage,
                   const std::optional<EngineOptions>& engine, DecodeSettings& settings) {
  // Must come first: it assigns fresh settings, which would wipe out a damage pointer or engine
  // options set earlier.
  SQZ_TRY(prepare_decompression(source, settings));
  settings.damage = &damage;
  settings.engine = engine;
  settings.pixels = OutputPixels::bgr;
  // Set for streamed targets too; what tells the two kinds apart is true_colour_writer, along with
  // the sink that decompress_to_stream hands over.
  settings.store_in_record = true;
  settings.true_colour_writer = true_colour;
  return st::ok;
}

// An 8-bit output: the picture decoded into an image record, then written.
Status decompress_to_record(SourceFile& source, const std::string& target, MemoryServices& services,
                            DamageNote& damage, const std::optional<EngineOptions>& engine,
                            const RecordWriter& write) {
  DecodeSettings settings;
  SQZ_TRY(prepare_for(source, false, damage, engine, settings));
  ImageRecord record;
  DecodeResults results;
  // The results carry top_down and palette_in_use on to write_8_bits, which needs both to finish
  // the record.
  SQZ_TRY(decompress_file(source.path, target, settings, results, record, services));
  return write_8_bits(results, record, services, write);
}

// A 24-bit BMP or TIFF output: the decoded rows go to the format's streaming writer.
Status decompress_to_stream(SourceFile& source, const std::string& target, MemoryServices& services,
                            DamageNote& damage, const std::optional<EngineOptions>& engine,
                            RowSink& writer) {
  DecodeSettings settings;
  SQZ_TRY(prepare_for(source, true, damage, engine, settings));
  ImageRecord record;
  DecodeResults results;
  // The sink is borrowed for the length of this call, so the caller's writer must live until it
  // returns. The record is passed along but not read afterwards.
  return decompress_file(source.path, target, settings, results, record, services, &writer);
}

}  // namespace

Status decompress_to_tga(SourceFile& source, const std::string& target, OutputCode code,
                         MemoryServices& services, DamageNote& damage,
                         const std::optional<EngineOptions>& engine) {
  // The one TGA depth that needs a palette, hence the detour through the record; the 8 given to
  // write_tga is the depth in bits.
  if (code == OutputCode::tga8) {
    return decompress_to_record(source, target, services, damage, engine, [&](ImageRecord& record) {
      return write_tga(target, record, 8, services);
    });
  }
  DecodeSettings settings;
  SQZ_TRY(prepare_decompression(source, settings));
  settings.damage = &damage;
  settings.engine = engine;
  // For example, tga16 gives rgb555 and tga24 gives bgr. No sink is passed and nothing is written
  // here after the driver returns, so the target is left wholly to the driver.
  settings.pixels = tga_stream_pixels(code);
  ImageRecord record;
  DecodeResults results;
  return decompress_file(source.path, target, settings, results, record, services);
}

Status decompress_to_pcx(SourceFile& source, const std::string& target, MemoryServices& services,
                         DamageNote& damage, const std::optional<EngineOptions>& engine) {
  // The lambda captures by reference, which holds because it is called before decompress_to_record
  // returns; do not store it for later.
  return decompress_to_record(source, target, services, damage, engine, [&](ImageRecord& record) {
    return write_pcx(target, record, services);
  });
}

Status decompress_to_gif(SourceFile& source, const std::string& target, MemoryServices& services,
                         DamageNote& damage, const std::optional<EngineOptions>& engine) {
  // GIF colour tables stop at 256 entries, which the shared path respects by reducing a picture
  // without a palette before this lambda runs.
  return decompress_to_record(source, target, services, damage, engine, [&](ImageRecord& record) {
    return write_gif(target, record, services);
  });
}

Status decompress_to_bmp(SourceFile& source, const std::string& target, OutputCode code,
                         MemoryServices& services, DamageNote& damage,
                         const std::optional<EngineOptions>& engine) {
  // Form and depth are chosen separately: pm24 gives os2 and streams, pm8 gives os2 through the
  // record, bmp24 gives windows and streams, and bmp8 gives windows through the record.
  const BmpForm form =
      code == OutputCode::pm8 || code == OutputCode::pm24 ? BmpForm::os2 : BmpForm::windows;
  if (code == OutputCode::bmp24 || code == OutputCode::pm24) {
    BmpStreamWriter writer(target, form);
    return decompress_to_stream(source, target, services, damage, engine, writer);
  }
  return decompress_to_record(source, target, services, damage, engine, [&](ImageRecord& record) {
    return write_bmp(target, record, form, services);
  });
}

Status decompress_to_tiff(SourceFile& source, const std::string& target, OutputCode code,
                          MemoryServices& services, DamageNote& damage,
                          const std::optional<EngineOptions>& engine) {
  // Only tif24 streams; any other code takes the 8-bit path below, so a new TIFF depth needs its
  // own branch before it.
  if (code == OutputCode::tif24) {
    TiffStreamWriter writer(target);
    return decompress_to_stream(source, target, services, damage, engine, writer);
  }
  return decompress_to_record(source, target, services, damage, engine, [&](ImageRecord& record) {
    return write_tiff(target, record, services);
  });
}
