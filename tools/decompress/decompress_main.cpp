/*
 * Turns an UNSQZ4 command line into decompressions by giving the shared front end a Program object
 * to call back. The object's parse_option stores an output code and its convert reads it to pick
 * one of five procedures, so an option counts only for conversions that come after it. That code
 * is the one value kept between calls.
 */
#include "tools/decompress/decompress_main.h"

#include <cstdio>

#include "imaging/platform/signals.h"
#include "imaging/store/memory_providers.h"
#include "tools/common/front_end.h"
#include "tools/decompress/decompress_options.h"
#include "tools/decompress/decompress_procedures.h"

namespace {

// The option names here are typed by hand, apart from the parser's table, so a new option has to
// be added in both places.
void print_unsqz4_usage(std::FILE* out) {
  std::fputs(
      "USEAGE: UNSQZ4 <source file> <target file> [/option1]\n"
      "<source file> is any ZUNT, JFIF, or JTIF compressed file formats\n"
      "<target file> is any DOS file name\n"
      "[option1] /TGA8 decompress to 8bits color mapped TGA image file format\n"
      "          /TGA16 decompress to 16bits TGA image file format\n"
      "          default /TGA24 decompress to 24bits TGA image file format\n"
      "          /TGA32 decompress to 32bits TGA image file format\n"
      "          /TIF24 decompress to 24bits TIF image file format\n"
      "          /TIF8 decompress to 8bits color mapped TIF image file format\n"
      "          /BMP24 decompress to 24bits Windows BMP image file format\n"
      "          /BMP8 decompress to 8bits color mapped Windows BMP image file format\n"
      "          /PM24 decompress to 24bits OS/2 BMP image file format\n"
      "          /PM8 decompress to 8bits color mapped OS/2 BMP image file format\n"
      "          /PCX decompress to 8bits color mapped PCX image file format\n"
      "          /GIF decompress to 8bits color mapped GIF image file format\n"
      "DOS wildcards are also supported for <source file> and <target file>\n"
      "EXAMPLE UNSQZ4 *.cmp *.TGA /TGA24\n"
      "  will decompress all cmp files to 24bits TGA files.\n",
      out);
}

// The decompressor: its output option, read once, serves every file of the run.
class Unsqz4 final : public Program {
 public:
  const char* name() const override { return "UNSQZ4"; }
  const char* version_line() const override {
    return "\nDOS - File to file software decompresion utility Version 4.0\n";
  }
  // Has two %s places, by its wording the source and then the target; a changed text must keep
  // both in that order.
  const char* report() const override { return "\nDecompressing image file %s to %s"; }
  const char* error_word() const override { return "DECOMPRESSING"; }
  bool needs_8_bits() const override { return false; }
  // The flag is ignored: both of its values give the same single screen.
  void print_usage_lines(bool, std::FILE* out) const override { print_unsqz4_usage(out); }
  // Each match overwrites the stored code, so of several options the last match wins.
  Status parse_option(std::string_view text) override {
    return parse_decompress_option(text, output_code_);
  }
  Status convert(SourceFile& source, const std::string& target, const ConversionServices& with,
                 DamageNote& damage) const override {
    const FileInfo& info = source.info;
    // Turns a wrong source away before a procedure is given the target. The test reads
    // info.format, while prepare_decompression later tests info.kind; a new container has to be
    // admitted in both.
    if (info.format != format_id::zunt && info.format != format_id::jfif &&
        info.format != format_id::jtif)
      return st::bad_file;
    // Leaving out a default lets a compiler warn when an OutputCode gains a value that has no case
    // here. Families with several depths get the code passed on and choose the depth themselves.
    switch (output_code_) {
      case OutputCode::tga8:
      case OutputCode::tga16:
      case OutputCode::tga24:
      case OutputCode::tga32:
        return decompress_to_tga(source, target, output_code_, with.memory, damage, with.engine);
      case OutputCode::pcx:
        return decompress_to_pcx(source, target, with.memory, damage, with.engine);
      case OutputCode::gif:
        return decompress_to_gif(source, target, with.memory, damage, with.engine);
      case OutputCode::bmp8:
      case OutputCode::bmp24:
      case OutputCode::pm8:
      case OutputCode::pm24:
        return decompress_to_bmp(source, target, output_code_, with.memory, damage, with.engine);
      case OutputCode::tif8:
      case OutputCode::tif24:
        return decompress_to_tiff(source, target, output_code_, with.memory, damage, with.engine);
    }
    // Still needed after the full list of cases, as the enum can hold any int16_t: 4, for one, has
    // no enumerator and would end up here.
    return st::bad_output_depth;  // no option sets another code
  }

 private:
  // Stays in force when no option is given, and has to agree with the default named in the usage
  // text.
  OutputCode output_code_ = OutputCode::tga24;
};

}  // namespace

int unsqz4_main(int argc, char** argv) {
  // Comes first so that the handlers are in place for the whole run of the front end.
  platform::install_signal_handlers();
  Unsqz4 program;
  return run_front_end(program, argc, argv);
}
