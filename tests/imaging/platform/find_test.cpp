/*
 * Checks DOS-style name matching and the directory walk that uses such patterns. The matcher runs
 * through a table of pattern, name and expected answer. The walk tests fill a scratch directory,
 * start with find_first and go on with find_next on the same FindData, which carries the state of
 * the search, until a code other than kDosOk ends the loop.
 */
#include "imaging/platform/find.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/files.h"
#include "tests/support/status_print.h"

using platform::dos_name_matches;

TEST(DosNameMatch, FollowsTheDosRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.tga", "PIC.TGA", true},
      {"*.TGA", "pic.tga", true},  // no regard to case
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*", "README", true},
      {"*", "PIC.TGA", false},  // no dot: no extension only
      {"PIC", "PIC", true},
      {"PIC", "PIC.TGA", false},
      {"P?C.TGA", "PIC.TGA", true},
      {"PIC?.TGA", "PIC.TGA", true},  // "?" matches nothing at end
      {"P?.TGA", "PIC.TGA", false},
      {"*.T?A", "x.tga", true},
      {"*X.TGA", "anything.tga", true},  // characters after "*" are not used
      {"*.C", "a.b.c", true},
      {"*.B", "a.b.c", false},                          // split at the last dot
      {"LONGERNAME*.TIFF", "longername_1.tiff", true},  // no eight-plus-three limit
      {"*.", "README", true},
      {"*.", "PIC.TGA", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos_name_matches(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST(DirectoryWalk, ListsMatchingRegularFilesInByteOrder) {
  ScratchDir dir;
  for (const char* name : {"b.tga", "A.TGA", "c.TGA", "a.gif", ".hidden.tga", "Z.TGA"})
    write_file(dir.file(name), {1});
  ::mkdir(dir.file("sub.tga").c_str(), 0755);  // a directory never matches

  platform::FindData data;
  std::vector<std::string> names;
  // Directory and pattern go in as one path, split at the last slash: the pattern applies to names
  // in that directory.
  int rc = platform::find_first(dir.path() + "/*.tga", data);
  while (rc == platform::kDosOk) {
    names.push_back(data.name);
    rc = platform::find_next(data);
  }
  EXPECT_EQ(rc, platform::kDosNoMoreFiles);
  // Byte order puts capitals before small letters: "Z" is 0x5A and "b" is 0x62. The dot-name is
  // left out although its ending fits.
  EXPECT_EQ(names, (std::vector<std::string>{"A.TGA", "Z.TGA", "b.tga", "c.TGA"}));
}

TEST(DirectoryWalk, ReportsDosErrorCodes) {
  ScratchDir dir;
  write_file(dir.file("one.gif"), {1});
  platform::FindData data;
  // A directory that exists but holds no match is told apart from a path that cannot be walked,
  // whether missing or a regular file.
  EXPECT_EQ(platform::find_first(dir.path() + "/*.tga", data), platform::kDosFileNotFound);
  EXPECT_EQ(platform::find_first(dir.path() + "/missing/*.tga", data), platform::kDosPathNotFound);
  EXPECT_EQ(platform::find_first(dir.path() + "/one.gif/*.tga", data), platform::kDosPathNotFound);
}
