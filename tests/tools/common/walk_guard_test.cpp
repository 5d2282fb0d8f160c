// No walk writes over one of its own sources: a target that is, or names, any file the walk
// found is refused with the same-file error line and left as it was.
#include <gtest/gtest.h>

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
