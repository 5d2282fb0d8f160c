/*
 * Applies one option text to the settings: a table lookup by exact, upper-case text comes first,
 * and text that no row matches is read as a quality number. Each row's kind decides which settings
 * it changes; the others keep what earlier calls gave them, so options combine.
 */
#include "tools/compress/compress_options.h"

namespace {

enum class Set { format, format_and_quality, quality, palette };

struct OptionRow {
  const char* text;
  Set what;
  int16_t value;  // quality, or palette flag; the palette flag for the two ZUNT rows
  OutputFormat format = OutputFormat::zunt;
};

// Rows without a format carry the zunt default, which is not applied, since their kinds leave
// output_format alone.
constexpr OptionRow kOptions[] = {
    {"ZP", Set::format, 1, OutputFormat::zunt},
    {"Z", Set::format, 0, OutputFormat::zunt},
    {"Z2JFIF", Set::format_and_quality, 5, OutputFormat::zunt_jfif_422},
    {"Z1JFIF", Set::format_and_quality, 5, OutputFormat::zunt_jfif_411},
    {"JFIF", Set::format_and_quality, 5, OutputFormat::jfif},
    {"Z2JTIF", Set::format_and_quality, 5, OutputFormat::zunt_jtif_422},
    {"Z1JTIF", Set::format_and_quality, 5, OutputFormat::zunt_jtif_411},
    {"JTIF", Set::format_and_quality, 5, OutputFormat::jtif},
    {"PQ1", Set::quality, -1},
    {"PQ2", Set::quality, -2},
    {"QFS", Set::quality, -3},
    {"QMS", Set::quality, -4},
    {"QS", Set::quality, -5},
    {"SQS", Set::quality, -6},
    {"SQT", Set::quality, -7},
    {"MCQ", Set::quality, -8},
    {"MC", Set::quality, -9},
    {"SAVE", Set::palette, 1},
    {"NOSAVE", Set::palette, 0},
};

// Blanks and tabs, an optional sign, then decimal digits up to the first non-digit, taken as a
// signed 16-bit number (the low 16 bits of the digits' value).
int16_t read_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned 16-bit arithmetic wraps instead of overflowing: "70000" ends as 4464, which the
  // caller's range check then refuses.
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
        s.output_format = row.format;
        s.save_palette = row.value;
        break;
      case Set::format_and_quality:
        s.output_format = row.format;
        s.quality = row.value;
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
  // Text without digits reads as 0 and is refused, "50X" counts as 50, and "-5" is refused because
  // presets are reached only by name. The quality is overwritten even when the result is
  // invalid_option, so the caller must not go on with these settings; the front end ends the run
  // there.
  s.quality = read_number(text);
  return (s.quality >= 1 && s.quality <= 255) ? st::ok : st::invalid_option;
}
