#include "tools/compress/compress_options.h"

namespace {

enum class Set { format, format_and_quality, quality, palette };

struct OptionRow {
  const char* text;
  Set what;
  int16_t value;    // output format, or quality, or palette flag
  int16_t palette;  // for the two ZUNT rows
};

constexpr OptionRow kOptions[] = {
    {"ZP", Set::format, 0, 1},
    {"Z", Set::format, 0, 0},
    {"Z2JFIF", Set::format_and_quality, 5, 0},
    {"Z1JFIF", Set::format_and_quality, 3, 0},
    {"JFIF", Set::format_and_quality, 1, 0},
    {"Z2JTIF", Set::format_and_quality, 6, 0},
    {"Z1JTIF", Set::format_and_quality, 4, 0},
    {"JTIF", Set::format_and_quality, 2, 0},
    {"PQ1", Set::quality, -1, 0},
    {"PQ2", Set::quality, -2, 0},
    {"QFS", Set::quality, -3, 0},
    {"QMS", Set::quality, -4, 0},
    {"QS", Set::quality, -5, 0},
    {"SQS", Set::quality, -6, 0},
    {"SQT", Set::quality, -7, 0},
    {"MCQ", Set::quality, -8, 0},
    {"MC", Set::quality, -9, 0},
    {"SAVE", Set::palette, 1, 0},
    {"NOSAVE", Set::palette, 0, 0},
};

// Blanks and tabs, an optional sign, then decimal digits up to the first non-digit, taken as a
// signed 16-bit number (the low 16 bits of the digits' value).
int16_t read_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

}  // namespace

Status parse_compress_option(std::string_view text, CompressSettings& s) {
  for (const OptionRow& row : kOptions) {
    if (text != row.text) continue;
    switch (row.what) {
      case Set::format:
        s.output_format = row.value;
        s.save_palette = row.palette;
        break;
      case Set::format_and_quality:
        s.output_format = row.value;
        s.quality = 5;
        break;
      case Set::quality:
        s.quality = row.value;
        break;
      case Set::palette:
        s.save_palette = row.value;
        break;
    }
    return st::ok;
  }
  s.quality = read_number(text);
  return (s.quality >= 1 && s.quality <= 255) ? st::ok : st::invalid_option;
}
