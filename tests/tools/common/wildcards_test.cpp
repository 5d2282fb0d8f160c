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
      {"PIC.TGA", "./*", "./PIC"},              // only the name part is mapped
      {"PIC.TGA", "OUT.DIR/*", "OUT.DIR/PIC"},  // a dot of the directory part is not the split
      {"PIC.TGA", "OUT.D/*.*", "OUT.D/PIC.TGA"},
      {"PIC.TGA", "A.B/C.D/?*.C?P", "A.B/C.D/PIC.CGP"},
      {"PIC.TGA", ".*", ".TGA"},  // a leading "." of the name part is still its extension dot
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

TEST(IsTargetPattern, LooksAtTheNamePartForStarsAndQuestionMarks) {
  EXPECT_TRUE(is_target_pattern("*.TGA"));
  EXPECT_TRUE(is_target_pattern("A*"));
  EXPECT_TRUE(is_target_pattern("PIC.TG?"));
  EXPECT_TRUE(is_target_pattern("out/*.cmp"));
  EXPECT_FALSE(is_target_pattern("dir*/pic.cmp"));
  EXPECT_FALSE(is_target_pattern("PIC.TGA"));
  EXPECT_FALSE(is_target_pattern(""));
}

TEST(SourceDirectory, EndsAtTheLastSlash) {
  EXPECT_EQ(source_directory("/pics/*.tga"), "/pics/");
  EXPECT_EQ(source_directory("/*.tga"), "/");
  EXPECT_EQ(source_directory("*.tga"), "");
  EXPECT_EQ(source_directory("a/b/c.tga"), "a/b/");
}
