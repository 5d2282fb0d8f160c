/*
 * Turns an option's text into an output code by finding the table entry that the text begins with.
 */
#include "tools/decompress/decompress_options.h"

namespace {

struct Entry {
  const char* text;
  OutputCode code;
};
// No entry's characters begin another entry's, so at most one entry matches.
constexpr Entry kEntries[] = {
    {"TGA8", OutputCode::tga8},   {"TGA16", OutputCode::tga16}, {"TGA24", OutputCode::tga24},
    {"TGA32", OutputCode::tga32}, {"BMP8", OutputCode::bmp8},   {"TIF8", OutputCode::tif8},
    {"TIF24", OutputCode::tif24}, {"PCX", OutputCode::pcx},     {"GIF", OutputCode::gif},
    {"BMP24", OutputCode::bmp24}, {"PM8", OutputCode::pm8},     {"PM24", OutputCode::pm24}};

}  // namespace

Status parse_decompress_option(std::string_view text, OutputCode& output_code) {
  // Case counts and trailing characters do not: TGA16X gives tga16, while TGA or tga16 matches
  // nothing and leaves output_code untouched.
  for (const Entry& e : kEntries)
    if (text.starts_with(e.text)) {
      output_code = e.code;
      return st::ok;
    }
  return st::invalid_option;
}
