#include "tools/decompress/decompress_options.h"

namespace {

struct Entry {
  const char* text;
  int16_t code;
};
constexpr Entry kEntries[] = {{"TGA8", 0}, {"TGA16", 1},  {"TGA24", 2}, {"TGA32", 3},
                              {"BMP8", 5}, {"TIF8", 7},   {"TIF24", 8}, {"PCX", 9},
                              {"GIF", 10}, {"BMP24", 24}, {"PM8", 108}, {"PM24", 124}};

}  // namespace

Status parse_decompress_option(std::string_view text, int16_t& output_code) {
  for (const Entry& e : kEntries)
    if (text.starts_with(e.text)) {
      output_code = e.code;
      return st::ok;
    }
  return st::invalid_option;
}
