// No walk writes over one of its own sources: a target that is, or names, any file the walk
// found is refused with the same-file error line and left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>

#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"

namespace {

struct Case {
  const char* program;  // SQZ4_PATH or UNSQZ4_PATH
  std::vector<std::string> files;
  const char* source;
  const char* target;
  std::vector<std::string> refused;  // sources whose targets are files of the walk
};

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(WalkGuard, NoTargetLandsOnAFileOfTheWalk) {
  const Case cases[] = {
      {SQZ4_PATH, {"a.tga", "xa.tga"}, "*.tga", "x*.tga", {"a.tga"}},
      {SQZ4_PATH, {"a.tga", "x.tga"}, "*.tga", "x.*", {"a.tga", "x.tga"}},
      {SQZ4_PATH, {"a.tga", "xa.tga"}, "*.tga", "xa.tga", {"a.tga", "xa.tga"}},
      {SQZ4_PATH, {"p.TGA", "p.tga"}, "*.tga", "*.tga", {"p.TGA", "p.tga"}},
      {UNSQZ4_PATH, {"a.cmp", "xa.cmp"}, "*.cmp", "x*.cmp", {"a.cmp"}},
      {UNSQZ4_PATH, {"a.cmp", "a.tga"}, "*.*", "*.tga", {"a.cmp", "a.tga"}},
  };
  const Bytes tga = tga_file(2, 8, 8, 24);
  for (const Case& c : cases) {
    ScratchDir dir;
    std::map<std::string, Bytes> before;
    for (const std::string& name : c.files) {
      if (name.ends_with(".cmp")) {
        write_file(dir.file("src.tga"), tga);
        ASSERT_EQ(run_program(SQZ4_PATH, {"src.tga", name}, dir.path()).exit_status, 18);
        std::remove(dir.file("src.tga").c_str());
      } else {
        write_file(dir.file(name), tga);
      }
      before[name] = read_file(dir.file(name));
    }
    RunResult r = run_program(c.program, {c.source, c.target}, dir.path());
    const std::string word = c.program == std::string(SQZ4_PATH) ? "COMPRESSING" : "DECOMPRESSING";
    for (const std::string& name : c.refused)
      EXPECT_EQ(count(r.output, "ERROR -43 " + word + " IMAGE FILE " + name + "\n"), 1)
          << c.source << " " << c.target << " " << name << "\n"
          << r.output;
    EXPECT_EQ(count(r.output, "ERROR "), static_cast<int>(c.refused.size())) << r.output;
    for (const auto& [name, bytes] : before)
      EXPECT_EQ(read_file(dir.file(name)), bytes) << c.source << " " << c.target << " " << name;
  }
}

// Only the name part of a target pattern takes part in the mapping, a target that holds "*" or
// "?" is a pattern whatever the source, and where two files of one walk still map to one target
// the second is refused with the same-file error line, the first one's picture kept.
TEST(WalkGuard, NoTwoFilesOfAWalkShareATarget) {
  struct MapCase {
    std::vector<std::string> files;
    const char* source;
    const char* target;
    std::vector<std::string> made;     // every file afterwards besides the sources
    std::vector<std::string> refused;  // sources refused with the same-file error line
  };
  const MapCase cases[] = {
      {{"a.tga", "b.tga"}, "*.tga", "out.d/*", {"out.d/a", "out.d/b"}, {}},
      {{"a.tga", "b.tga"}, "*.tga", "./out.d/*", {"out.d/a", "out.d/b"}, {}},
      {{"a.tga", "b.tga"}, "*.tga", "out.d/*.cmp", {"out.d/a.cmp", "out.d/b.cmp"}, {}},
      {{"rose.tga"}, "rose.tga", "out.d/*.cmp", {"out.d/rose.cmp"}, {}},
      {{"rose.tga"}, "rose.tga", "rose.cm?", {"rose.cma"}, {}},
      {{"rose.tga"}, "rose.tga", "rose.tg?", {}, {"rose.tga"}},
      {{"p1.tga", "p2.tga"}, "p?.tga", "q?.cmp", {"q1.cmp", "q2.cmp"}, {}},
      {{"a.tga", "b.tga"}, "?.tga", "x?.cmp", {"x.cmp"}, {"b.tga"}},
      {{"a.tga", "b.tga"}, "*.tga", "one.cmp", {"one.cmp"}, {"b.tga"}},
      {{"a.tga", "b.tga"}, "*.tga", "./out.d/../one.cmp", {"one.cmp"}, {"b.tga"}},
  };
  const Bytes tga = tga_file(2, 8, 8, 24);
  const Bytes other = tga_file(2, 16, 8, 24);
  for (const MapCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.target);
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.file("out.d").c_str(), 0755), 0);
    // The first file of each walk is a picture of its own size.
    for (size_t i = 0; i < c.files.size(); ++i) write_file(dir.file(c.files[i]), i ? other : tga);
    RunResult r = run_program(SQZ4_PATH, {c.source, c.target}, dir.path());
    for (const std::string& name : c.refused)
      EXPECT_EQ(count(r.output, "ERROR -43 COMPRESSING IMAGE FILE " + name + "\n"), 1) << r.output;
    EXPECT_EQ(count(r.output, "ERROR "), static_cast<int>(c.refused.size())) << r.output;
    std::vector<std::string> expected;
    for (const std::string& name : c.files) expected.push_back(dir.file(name));
    for (const std::string& name : c.made) expected.push_back(dir.file(name));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_files(dir.path()), expected);
    // A target that two files mapped to holds the first one's picture (8 pixels wide).
    if (!c.refused.empty() && !c.made.empty()) {
      RunResult back = run_program(UNSQZ4_PATH, {c.made[0], "back.tga"}, dir.path());
      ASSERT_EQ(back.exit_status, 18) << back.output;
      EXPECT_EQ(read_file(dir.file("back.tga"))[12], 8);
    }
  }
}
