#include "tools/common/wildcards.h"

#include <gtest/gtest.h>

#include "tests/support/status_print.h"

TEST(FillTargetName, BuildsTargetsFromPatterns) {
  struct Case {
    const char* found;
    const char* pattern;
    const char* target;
  } cases[] = {
      {"PIC.TGA", "*.CMP", "PIC.CMP"},
      {"PIC.TGA", "*.*", "PIC.TGA"},
      {"PIC.TGA", "*", "PIC"},
      {"PIC.TGA", "NEW*.CMP", "NEWPIC.CMP"},
      {"PIC.TGA", "?X*.CMP", "PXIC.CMP"},
      {"PICTURE.TGA", "??X*.CMP", "PIXCTURE.CMP"},
      {"PIC.GIF", "*.T?A", "PIC.TIA"},
      {"PIC.TGA", "OUT/*.CMP", "OUT/PIC.CMP"},
      {"README", "*.*", "README."},  // the extension "*" ends the fill: the dot stays
      {"PIC.TGA", "*.C*", "PIC.CTGA"},
      {"PIC.TGA", "../*", "../PIC"},            // ".." never holds the extension dot
      {"PIC.TGA", "./*", "./TGA"},              // a leading "." is the extension dot
      {"PIC.TGA", "OUT.DIR/*", "OUT.DIR/TGA"},  // the split is at the last such dot anywhere
      {"pic.tga", "out/*.cmp", "out/pic.cmp"},  // case stays as typed
      {"P.TGA", "???.CMP", "P.CMP"},            // "?" past the source's end adds nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(fill_target_name(c.found, c.pattern), c.target) << c.found << " + " << c.pattern;
}

TEST(FillTargetName, HandlesNamesOfAnyLength) {
  std::string base(300, 'a');
  std::string ext(200, 'e');
  EXPECT_EQ(fill_target_name(base + "." + ext, "x/*.*"), "x/" + base + "." + ext);
}

TEST(HasWildcard, CountsOnlyStars) {
  EXPECT_TRUE(has_wildcard("*.TGA"));
  EXPECT_TRUE(has_wildcard("A*"));
  EXPECT_FALSE(has_wildcard("PIC?.TGA"));
  EXPECT_FALSE(has_wildcard(""));
}

TEST(SourceDirectory, EndsAtTheLastSlash) {
  EXPECT_EQ(source_directory("/pics/*.tga"), "/pics/");
  EXPECT_EQ(source_directory("/*.tga"), "/");
  EXPECT_EQ(source_directory("*.tga"), "");
  EXPECT_EQ(source_directory("a/b/c.tga"), "a/b/");
}
