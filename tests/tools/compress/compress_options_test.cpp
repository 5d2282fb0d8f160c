/*
 * Feeds option texts, written without their leading slash or dash, to parse_compress_option and
 * checks the returned status with the output format, quality and palette setting. One table
 * applies whole sequences to a single settings object, which fixes which options override earlier
 * ones; the other gives each text a fresh object and covers the number range and refused texts.
 */
#include "tools/compress/compress_options.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/status_print.h"

namespace {

// Applies the options in order; the result of the last one and the settings.
std::pair<Status, CompressSettings> apply(std::vector<const char*> options) {
  // An empty list returns st::ok with untouched defaults, which the first table row checks: format
  // 0, quality -1, palette 0. Each call overwrites the status, so a refusal before the last option
  // would go unnoticed here.
  CompressSettings s;
  Status status = st::ok;
  for (const char* o : options) status = parse_compress_option(o, s);
  return {status, s};
}

}  // namespace

TEST(CompressOptions, TableRowsSetTheSettings) {
  struct Case {
    std::vector<const char*> options;
    int16_t format, quality, palette;
  } cases[] = {
      {{}, 0, -1, 0},
      {{"ZP"}, 0, -1, 1},
      {{"ZP", "Z"}, 0, -1, 0},
      {{"JFIF"}, 1, 5, 0},
      {{"JTIF"}, 2, 5, 0},
      {{"Z1JFIF"}, 3, 5, 0},
      {{"Z1JTIF"}, 4, 5, 0},
      {{"Z2JFIF"}, 5, 5, 0},
      {{"Z2JTIF"}, 6, 5, 0},
      {{"JFIF", "PQ2"}, 1, -2, 0},  // a later preset replaces the 5
      {{"PQ2", "JFIF"}, 1, 5, 0},   // an earlier one is lost
      {{"QFS"}, 0, -3, 0},
      {{"QMS"}, 0, -4, 0},
      {{"QS"}, 0, -5, 0},
      {{"SQS"}, 0, -6, 0},
      {{"SQT"}, 0, -7, 0},
      {{"MCQ"}, 0, -8, 0},
      {{"MC"}, 0, -9, 0},
      {{"SAVE"}, 0, -1, 1},
      {{"SAVE", "NOSAVE"}, 0, -1, 0},
      {{"Z", "PQ2", "ZP"}, 0, -2, 1},  // Z and ZP leave the quality alone
      {{"40", "Z"}, 0, 40, 0},
  };
  for (const Case& c : cases) {
    auto [status, s] = apply(c.options);
    EXPECT_EQ(status, st::ok);
    EXPECT_EQ(static_cast<int>(s.output_format), c.format);
    EXPECT_EQ(s.quality, c.quality);
    EXPECT_EQ(s.save_palette, c.palette);
  }
}

TEST(CompressOptions, NumbersFollowTheNumberRule) {
  struct Case {
    const char* text;
    Status status;
    int16_t quality;
  } cases[] = {
      {"1", st::ok, 1},
      {"255", st::ok, 255},
      {"12X", st::ok, 12},
      {"+7", st::ok, 7},
      {" \t9", st::ok, 9},
      {"65537", st::ok, 1},  // low 16 bits
      {"0", st::invalid_option, 0},
      {"256", st::invalid_option, 256},
      {"-3", st::invalid_option, -3},
      {"PQ3", st::invalid_option, 0},
      {"", st::invalid_option, 0},
      {"ZP2", st::invalid_option, 0},
      {"zp", st::invalid_option, 0},  // the front end upper-cases; the
                                      // table compares case-sensitively
  };
  for (const Case& c : cases) {
    CompressSettings s;
    EXPECT_EQ(parse_compress_option(c.text, s), c.status) << c.text;
    // A refused row compares the status alone, so its quality column (256 or -3, say) is not
    // tested. The row 65537 is accepted because 65537 - 65536 = 1 is in range.
    if (c.status == st::ok) {
      EXPECT_EQ(s.quality, c.quality) << c.text;
    }
  }
}
