/*
 * Plugs the compressor into the shared main loop. sqz4_main hands a Sqz4 object to run_front_end,
 * which calls back for texts, options and conversions. parse_option fills settings_, and convert
 * then picks a procedure by the source's format identifier and passes the settings on. Since
 * convert is const and only reads settings_, several threads may run it at once, provided that
 * option parsing is over by then.
 */
#include "tools/compress/compress_main.h"

#include <cstdio>

#include "imaging/platform/signals.h"
#include "imaging/store/memory_providers.h"
#include "tools/common/front_end.h"
#include "tools/compress/compress_options.h"
#include "tools/compress/compress_procedures.h"

namespace {

void print_sqz4_usage(bool invalid, std::FILE* out) {
  std::fputs(
      "USEAGE: SQZ4 <source file> <target file> [/option1] [/option2] \n"
      "<source file> is any TARGA, GIF, PCX, 8 or 24 bits TIF, 8 or 24 bits BMP\n"
      "<target file> is any DOS file name\n"
      "[option1] /ZP (ZUNT compression with VGA palette.)\n"
      "          /Z default (ZUNT compression without the VGA palette.)\n"
      "          /Z2JFIF (ZUNT JFIF ZUNT JPEG Interchange File Format 4:2:2)\n"
      "          /Z1JFIF (ZUNT JFIF ZUNT JPEG Interchange File Format 4:1:1)\n"
      "          /JFIF (JFIF JPEG Interchange File Format)\n"
      "          /Z2JTIF (ZUNT JTIF JPEG TIF 4:2:2)\n"
      "          /Z1JTIF (ZUNT JTIF JPEG TIF 4:1:1)\n"
      "          /JTIF (JTIF JPEG TIF)\n"
      "[option2] /# any number from 2 to 255\n"
      "          or the following options for ZUNT compression only\n"
      "          /PQ1  default ZUNT Perfect Quality compression option1\n"
      "          /PQ2  default ZUNT Perfect Quality compression option2\n"
      "          /QFS ZUNT Quality by far more important than Size\n"
      "          /QMS ZUNT Quality more important than Size\n"
      "          /QS  ZUNT Quality and Size are equally Important\n"
      "          /SQS ZUNT Size more important than Quality sharp\n"
      "          /SQT ZUNT Size more important than Quality less Tiling\n"
      "          /MCQ ZUNT Maximum Compression, keep Quality as good as possible\n",
      out);
  // The two screens part only here: the invalid one adds the /MC line, and its example has one
  // more space before "will", so the example lines are not interchangeable.
  if (invalid) {
    std::fputs(
        "          /MC  ZUNT Maximum Compression\n"
        "EXAMPLE   SQZ4 *.TGA *.cmp /ZP /PQ2    will compress all TGA files to ZUNT\n",
        out);
  } else {
    std::fputs("EXAMPLE   SQZ4 *.TGA *.cmp /ZP /PQ2   will compress all TGA files to ZUNT\n", out);
  }
  std::fputs("with palette at ZUNT Perfect Quality compression option2.\n", out);
}

// The compression procedure of a format identifier; none for formats that sqz4 does not read.
CompressionProcedure* procedure_for(uint8_t format) {
  switch (format) {
    case format_id::tga:
      return compress_tga;
    case format_id::tiff:
      return compress_tiff;
    // Both BMP identifiers share one procedure, which goes by the file kind and loads either as
    // plain bmp.
    case format_id::bmp:
    case format_id::bmp_variant:
      return compress_bmp;
    case format_id::pcx:
      return compress_pcx;
    case format_id::gif:
      return compress_gif;
    default:
      // convert turns this null into bad_file, so a format without a procedure fails for its own
      // file.
      return nullptr;
  }
}

// The compressor: its settings, read once from the options, serve every file of the run.
class Sqz4 final : public Program {
 public:
  const char* name() const override { return "SQZ4"; }
  const char* version_line() const override {
    return "\nDOS - File to file software compression utility Version 4.0\n";
  }
  // A printf format: its two %s must stay in the order source, target.
  const char* report() const override { return "\nCompressing image file %s to %s"; }
  const char* error_word() const override { return "COMPRESSING"; }
  bool needs_8_bits() const override { return true; }
  void print_usage_lines(bool invalid, std::FILE* out) const override {
    print_sqz4_usage(invalid, out);
  }
  Status parse_option(std::string_view text) override {
    // The parser changes settings_ in place, so the options of a command line add up over the
    // calls.
    return parse_compress_option(text, settings_);
  }
  Status convert(SourceFile& source, const std::string& target, const ConversionServices& with,
                 DamageNote& damage) const override {
    CompressionProcedure* procedure = procedure_for(source.info.format);
    if (!procedure) return st::bad_file;
    // The memory services and the engine options come from the caller for each conversion, not
    // from this object, because files converted side by side must not share memory services.
    return procedure(source, target, settings_.output_format, settings_.quality,
                     settings_.save_palette, with.memory, damage, with.engine);
  }

 private:
  // Without options the defaults hold: ZUNT output, quality preset -1 and no stored palette.
  CompressSettings settings_;
};

}  // namespace

int sqz4_main(int argc, char** argv) {
  // Installed before the main loop starts, so that the handlers are in place before it creates
  // threads or scratch files.
  platform::install_signal_handlers();
  Sqz4 program;
  return run_front_end(program, argc, argv);
}
