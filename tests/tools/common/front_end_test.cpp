// Both programs' long options, quiet runs, pipes, the walk's summary line and the reason given for
// a file that cannot be read, as a user meets them on the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/codec/common/engine_options.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run.h"
#include "tests/support/smooth_tga.h"

namespace {

const std::string kBanner =
    "ZUNT Technologies Inc.\n"
    "Imaging Software Division\n"
    "File to file image conversion\n";

// What differs between the two programs in the expected texts, so that one test body can check
// both.
struct Tool {
  const char* path;
  const char* name;  // as the texts spell it
  const char* version_line;
};
// The version line starts with the newline that parts it from the banner; the --version check
// steps over that newline.
const Tool kSqz4{SQZ4_PATH, "SQZ4",
                 "\nDOS - File to file software compression utility Version 4.0\n"};
const Tool kUnsqz4{UNSQZ4_PATH, "UNSQZ4",
                   "\nDOS - File to file software decompresion utility Version 4.0\n"};

RunResult run(const Tool& tool, const std::vector<std::string>& args, const std::string& cwd = {},
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // Standard error is captured apart, because these tests check which of the two streams each
  // message goes to.
  return run_program(tool.path, args, cwd, env, true);
}

// Runs a shell command line; what the shell's standard error gets is the result's errors.
RunResult shell(const std::string& command, const std::string& cwd,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // The exit status of a pipeline is that of its last command, so a line ending in "| cat" does
  // not give the program's own.
  return run_program("/bin/sh", {"-c", command}, cwd, env, true);
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
  // hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(LongOptions, HelpAndVersionAnswerAndExitWithZero) {
  for (const Tool& tool : {kSqz4, kUnsqz4}) {
    SCOPED_TRACE(tool.name);
    ScratchDir dir;
    const std::string usage_head =
        kBanner + tool.version_line + "USEAGE: " + tool.name + " <source file> <target file> ";
    // The second set puts --help after two file names: the help must still win, although a.tga
    // does not exist.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"a.tga", "b.out", "--help"}}) {
      RunResult r = run(tool, args, dir.path());
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.output.substr(0, usage_head.size()), usage_head);
      EXPECT_NE(r.output.find("--quiet"), std::string::npos);
      EXPECT_EQ(r.output.find("ERROR NO"), std::string::npos);
      EXPECT_EQ(r.errors, "");
      // Neither source nor target may appear: asking for help starts no conversion.
      EXPECT_TRUE(list_files(dir.path()).empty());
    }
    RunResult r = run(tool, {"--version"});
    EXPECT_EQ(r.exit_status, 0);
    const std::string first = std::string(tool.version_line + 1);
    // This one is an ASSERT because the substr below throws when the output is shorter than the
    // first line.
    ASSERT_EQ(r.output.substr(0, first.size()), first);
    const std::string second = r.output.substr(first.size());
    EXPECT_EQ(second.substr(0, lower(tool.name).size() + 1), lower(tool.name) + " ");
    // The test asks for the vector level itself, so the expected text follows the machine it runs
    // on.
    EXPECT_NE(second.find(std::string("vector level found: ") + simd_level_name(cpu_simd_level())),
              std::string::npos);
    EXPECT_EQ(second.back(), '\n');
    EXPECT_EQ(r.errors, "");
  }
}

TEST(LongOptions, AnUnknownOneIsNamedOnStandardError) {
  for (const Tool& tool : {kSqz4, kUnsqz4}) {
    ScratchDir dir;
    // The source is a valid picture, so the unknown option is the one reason left for b.out not to
    // appear.
    write_file(dir.file("a.tga"), tga_file(2, 4, 4, 24));
    RunResult r = run(tool, {"a.tga", "b.out", "--frob"}, dir.path());
    // The status is 0 here, while a run that gets as far as its files gives 18 in these tests.
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.errors.find("unknown option --frob"), std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("b.out")));
  }
}

// Each walk meets a good file, a text file and a file of the kind the program itself writes. The
// first must be converted without a word, and the other two give one line each, in name order and
// without the folder.
TEST(QuietRuns, OnlyTheErrorLinesOnStandardError) {
  struct Case {
    Tool tool;
    std::string good, target_pattern, good_target, bad_kind, expected_errors;
  } cases[] = {
      {kSqz4, "a.tga", "out/*.cmp", "out/a.cmp", "c.cmp",
       "SQZ4: error opening file b.txt\nERROR -9 COMPRESSING IMAGE FILE c.cmp\n"},
      {kUnsqz4, "a.cmp", "out/*.tga", "out/a.tga", "c.tga",
       "UNSQZ4: error opening file b.txt\nERROR -9 DECOMPRESSING IMAGE FILE c.tga\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool.name);
    ScratchDir dir;
    ::mkdir(dir.file("in").c_str(), 0755);
    ::mkdir(dir.file("out").c_str(), 0755);
    smooth_tga(dir.file("a.tga"), 16, 16, false);
    // a.cmp serves both cases: it is the good source for UNSQZ4 and the content of the refused
    // c.cmp for SQZ4.
    ASSERT_EQ(run(kSqz4, {"a.tga", "a.cmp"}, dir.path()).exit_status, 18);
    write_file(dir.file("in/" + c.good), read_file(dir.file(c.good)));
    write_file(dir.file("in/b.txt"), {'h', 'i'});
    // The refused file has real content matching its extension, so it is not turned down for being
    // damaged.
    write_file(dir.file("in/" + c.bad_kind),
               read_file(dir.file(c.bad_kind == "c.cmp" ? "a.cmp" : "a.tga")));
    RunResult r = run(c.tool, {"--quiet", "in/*.*", c.target_pattern}, dir.path());
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, c.expected_errors);
    // 18 comes back although two of the three files failed, so the status does not prove success
    // and the target is looked for as well.
    EXPECT_EQ(r.exit_status, 18);
    EXPECT_TRUE(file_exists(dir.file(c.good_target)));
  }
}

// Two failures are listed by name and six are only counted; the number at which the names stop is
// not fixed by these cases.
TEST(WalkSummary, CountsTheFilesAndNamesFewFailures) {
  struct Case {
    int failures;
    std::string expected;
  } cases[] = {
      {2, "SQZ4: 1 converted, 2 failed: b1.txt, b2.txt\n"},
      {6, "SQZ4: 1 converted, 6 failed\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file(dir.file("a.tga"), tga_file(2, 4, 4, 24));
    // The name takes a single digit after "b", which holds for up to 9 failures.
    for (int i = 1; i <= c.failures; ++i)
      write_file(dir.file(std::string("b") + static_cast<char>('0' + i) + ".txt"), {'x'});
    RunResult r = run(kSqz4, {"*.*", "*.cmp"}, dir.path());
    // The whole of standard error is compared, so the summary must be the only thing there; the
    // error lines of the single files go elsewhere.
    EXPECT_EQ(r.errors, c.expected);
    EXPECT_EQ(r.exit_status, 18);
  }
  // A single file's error line is its own summary; a walk without failures has none.
  ScratchDir dir;
  write_file(dir.file("a.tga"), tga_file(2, 4, 4, 24));
  write_file(dir.file("b.txt"), {'x'});
  EXPECT_EQ(run(kSqz4, {"b.txt", "b.cmp"}, dir.path()).errors, "");
  EXPECT_EQ(run(kSqz4, {"*.tga", "*.cmp"}, dir.path()).errors, "");
}

// The pictures of pipes: each output written to standard output, and each source read from
// standard input, has the bytes of the same conversion between files, and no scratch file is
// left in the temporary directory or beside the sources.
TEST(Pipes, StandardInputAndOutputCarryTheSameBytesAsFiles) {
  struct Case {
    Tool tool;
    std::string source, option;
  } cases[] = {
      {kSqz4, "bottom.tga", "/ZP"},      {kSqz4, "bottom.tga", "/JFIF"},
      {kSqz4, "bottom.tga", "/JTIF"},    {kSqz4, "top.tga", "/Z1JTIF"},
      {kUnsqz4, "bottom.cmp", "/BMP24"}, {kUnsqz4, "bottom.cmp", "/PM24"},
      {kUnsqz4, "bottom.cmp", "/TIF24"}, {kUnsqz4, "bottom.jtf", "/TIF24"},
      {kUnsqz4, "top.jpg", "/TGA24"},    {kUnsqz4, "bottom.cmp", "/GIF"},
  };
  ScratchDir dir;
  ::mkdir(dir.file("tmp").c_str(), 0700);
  // The widths are odd on purpose of row padding: 37 pixels of 3 bytes make 111 bytes, and a BMP
  // row is filled up to 112.
  smooth_tga(dir.file("bottom.tga"), 37, 23, false);
  smooth_tga(dir.file("top.tga"), 29, 17, true);
  ASSERT_EQ(run(kSqz4, {"bottom.tga", "bottom.cmp"}, dir.path()).exit_status, 18);
  ASSERT_EQ(run(kSqz4, {"bottom.tga", "bottom.jtf", "/JTIF"}, dir.path()).exit_status, 18);
  ASSERT_EQ(run(kSqz4, {"top.tga", "top.jpg", "/JFIF"}, dir.path()).exit_status, 18);
  // Taken after all sources are made, so that anything a later run leaves behind shows as a
  // difference.
  const std::vector<std::string> before = list_files(dir.path());
  // TMP points into the test's own folder, where a forgotten scratch file can be seen.
  const std::vector<std::pair<std::string, std::string>> env = {{"TMP", dir.file("tmp")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool.name) + " " + c.source + " " + c.option);
    ASSERT_EQ(run(c.tool, {c.source, "file.out", c.option}, dir.path()).exit_status, 18);
    // The conversion between files is the reference; whether its bytes are right is not judged
    // here.
    const std::vector<uint8_t> expected = read_file(dir.file("file.out"));
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> files = before;
    files.push_back(dir.file("file.out"));
    // The lists are compared element by element, so file.out must stand at its sorted place.
    std::sort(files.begin(), files.end());
    const std::string program = std::string("'") + c.tool.path + "'";
    // Output alone, input alone, then both are piped. Going through cat gives the program a real
    // pipe, which cannot seek, where a plain redirection would give it a regular file.
    const std::string commands[] = {
        program + " " + c.source + " - " + c.option + " | cat > piped.out",
        "cat " + c.source + " | " + program + " - piped.out " + c.option,
        "cat " + c.source + " | " + program + " - - " + c.option + " | cat > piped.out",
    };
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      RunResult r = shell(command, dir.path(), env);
      // Only the second command ends with the program itself; the others end with cat, whose
      // status says nothing about the conversion.
      if (command.ends_with(c.option)) {
        EXPECT_EQ(r.exit_status, 18);  // the program's own
      }
      EXPECT_EQ(read_file(dir.file("piped.out")), expected);
      // True for the first and third commands. In the second, "-" is the source and is followed by
      // piped.out, so its report may go to standard output.
      if (command.find(" - - ") != std::string::npos || command.find(" - /") != std::string::npos) {
        // Standard output carried the picture: the report went to standard error.
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.errors.substr(0, kBanner.size()), kBanner);
      }
      ::unlink(dir.file("piped.out").c_str());
      EXPECT_EQ(list_files(dir.path()), files);
      EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
    }
    ::unlink(dir.file("file.out").c_str());
  }
}

TEST(Pipes, AFailedConversionWritesNothingToStandardOutput) {
  ScratchDir dir;
  write_file(dir.file("a.tga"), tga_file(2, 4, 4, 24));
  write_file(dir.file("b.txt"), {'x'});
  const std::string program = std::string("'") + SQZ4_PATH + "'";
  struct Case {
    std::string command, error;
  } cases[] = {
      {program + " b.txt - | cat > piped.out", "\nSQZ4: error opening file b.txt\n\a"},
      {program + " a.tga - /JFIF /PQ1 | cat > piped.out",
       "ERROR -21 COMPRESSING IMAGE FILE a.tga\n"},
      {"cat b.txt | " + program + " - - | cat > piped.out", "\nSQZ4: error opening file -\n\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // TMP is the scratch folder itself, so leftover temporary files would show in the checks
    // below.
    RunResult r = shell(c.command, dir.path(), {{"TMP", dir.path()}});
    // The shell creates piped.out before the program runs, so failure shows as an empty file, not
    // a missing one.
    EXPECT_EQ(read_file(dir.file("piped.out")), std::vector<uint8_t>{});
    EXPECT_NE(r.errors.find(c.error), std::string::npos);
    ::unlink(dir.file("piped.out").c_str());
    EXPECT_EQ(list_files(dir.path()),
              (std::vector<std::string>{dir.file("a.tga"), dir.file("b.txt")}));
    // Counts the raw directory entries, so hidden files and folders would be noticed too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  }
}

TEST(Pipes, AWildcardPatternCannotBeCombinedWithThem) {
  // Both wildcards are tried on the source side, and a pattern is also tried as the target of
  // standard input.
  const std::vector<std::string> cases[] = {{"*.tga", "-"}, {"?.tga", "-"}, {"-", "*.cmp"}};
  for (const std::vector<std::string>& args : cases) {
    ScratchDir dir;
    write_file(dir.file("a.tga"), tga_file(2, 4, 4, 24));
    RunResult r = run(kSqz4, args, dir.path());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.errors.find("cannot be combined with -"), std::string::npos);
    // This also shows that "-" was not taken as the name of a file to create.
    EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{dir.file("a.tga")});
  }
}

// "error opening file" for a file that is there but may not be read comes with the reason.
TEST(UnreadableSource, TheReasonBesideTheErrorLine) {
  std::vector<std::string> as_user;  // what runs a program as a user whom permissions bind
  // Root may read a file whatever its mode, so as root the programs have to run under another user
  // for the refusal to happen.
  if (::geteuid() == 0) {
    if (!file_exists("/usr/bin/setpriv"))
      GTEST_SKIP() << "running as root, and no setpriv to run the programs as another user";
    // Numeric ids need no account of that name, and the supplementary groups are dropped so that
    // none of root's remain.
    as_user = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  for (const Tool& tool : {kSqz4, kUnsqz4}) {
    SCOPED_TRACE(tool.name);
    // The folder is opened to others below, since the other user must enter it to be refused by
    // the file itself.
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);
    write_file(dir.file("a.tga"), tga_file(2, 4, 4, 24));
    ::chmod(dir.file("a.tga").c_str(), 0);
    std::vector<std::string> args = as_user;
    // setpriv takes its own options first, then the program to run and that program's arguments.
    args.insert(args.end(), {tool.path, "a.tga", "a.out"});
    RunResult r = as_user.empty() ? run(tool, {"a.tga", "a.out"}, dir.path())
                                  : run_program("/usr/bin/setpriv", args, dir.path(), {}, true);
    if (r.exit_status != 18 && !as_user.empty())
      GTEST_SKIP() << "setpriv could not run the program as user 65534: " << r.errors;
    EXPECT_EQ(r.exit_status, 18);
    // The usual error line stays unchanged on standard output, closing with the bell character;
    // the reason goes to standard error alone.
    EXPECT_EQ(r.output, std::string("\n") + tool.name + ": error opening file a.tga\n\a");
    EXPECT_EQ(r.errors, std::string(tool.name) + ": a.tga: Permission denied\n");
  }
}
