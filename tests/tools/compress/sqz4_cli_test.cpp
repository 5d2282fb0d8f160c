// The sqz4 program as a user runs it: screens, messages, the walk and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"

namespace {

// The screens below and the expected report lines are built from this text. These constants are
// initialized in the order they are defined, so the pieces must stay above the screens that join
// them.
const std::string kBanner =
    "ZUNT Technologies Inc.\n"
    "Imaging Software Division\n"
    "File to file image conversion\n";
const std::string kVersion = "\nDOS - File to file software compression utility Version 4.0\n";

const std::string kUsageHead =
    "USEAGE: SQZ4 <source file> <target file> [/option1] [/option2] \n"
    "<source file> is any TARGA, GIF, PCX, 8 or 24 bits TIF, 8 or 24 bits BMP\n"
    "<target file> is any DOS file name\n"
    "[option1] /ZP (ZUNT compression with VGA palette.)\n"
    "          /Z default (ZUNT compression without the VGA palette.)\n"
    "          /Z2JFIF (ZUNT JFIF ZUNT JPEG Interchange File Format 4:2:2)\n"
    "          /Z1JFIF (ZUNT JFIF ZUNT JPEG Interchange File Format 4:1:1)\n"
    "          /JFIF (JFIF JPEG Interchange File Format)\n"
    "          /Z2JTIF (ZUNT JTIF JPEG TIF 4:2:2)\n"
    "          /Z1JTIF (ZUNT JTIF JPEG TIF 4:1:1)\n"
    "          /JTIF (JTIF JPEG TIF)\n"
    "[option2] /# any number from 2 to 255\n"
    "          or the following options for ZUNT compression only\n"
    "          /PQ1  default ZUNT Perfect Quality compression option1\n"
    "          /PQ2  default ZUNT Perfect Quality compression option2\n"
    "          /QFS ZUNT Quality by far more important than Size\n"
    "          /QMS ZUNT Quality more important than Size\n"
    "          /QS  ZUNT Quality and Size are equally Important\n"
    "          /SQS ZUNT Size more important than Quality sharp\n"
    "          /SQT ZUNT Size more important than Quality less Tiling\n"
    "          /MCQ ZUNT Maximum Compression, keep Quality as good as possible\n";
const std::string kUsageTail = "with palette at ZUNT Perfect Quality compression option2.\n";

// The tests compare whole screens byte for byte, so spacing counts: this example line has three
// spaces after /PQ2, the one of the second screen has four.
const std::string kFirstScreen =
    kBanner + kVersion + kUsageHead +
    "EXAMPLE   SQZ4 *.TGA *.cmp /ZP /PQ2   will compress all TGA files to ZUNT\n" + kUsageTail;
// Expected after an invalid option, while the first screen answers missing file names. It adds the
// /MC line between the shared head and the example.
const std::string kSecondScreen =
    kBanner + kVersion + kUsageHead + "          /MC  ZUNT Maximum Compression\n" +
    "EXAMPLE   SQZ4 *.TGA *.cmp /ZP /PQ2    will compress all TGA files to ZUNT\n" + kUsageTail;

// An empty cwd is passed on as it is. Tests that compare r.errors call run_program themselves with
// true as its last argument.
RunResult sqz4(const std::vector<std::string>& args, const std::string& cwd = {}) {
  return run_program(SQZ4_PATH, args, cwd);
}

// The text ends at the target's name without a line break, so whatever the program prints next
// follows directly: a second report or an error line puts its banner right behind the name.
std::string report(const std::string& source, const std::string& target) {
  return kBanner + kVersion + "\nCompressing image file " + source + " to " + target;
}
// The name comes without its directory, unlike the paths in report: pics/c.cmp is reported with
// its path but fails as c.cmp.
std::string error_line(int status, const std::string& name) {
  return kBanner + kVersion + "\nERROR " + std::to_string(status) + " COMPRESSING IMAGE FILE " +
         name + "\n";
}

}  // namespace

// Argument errors end with status 0, so only the text tells them apart. The cases also fix that a
// bad target is called a source file too, that options may start with "/" or "-" in either case,
// and that the message shows the option in capitals: /pq3 comes back as /PQ3.
TEST(Sqz4Cli, UsageScreensAndArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{}, kFirstScreen + "ERROR NO <source file> and <target file> specified"},
      {{"a.tga"}, kFirstScreen + "ERROR NO <target file> specified"},
      {{"-a.tga", "b.cmp"}, "Error Bad source file -a.tga"},
      {{"a.tga", "-b.cmp"}, "Error Bad source file -b.cmp"},
      {{"a.tga", "b.cmp", "/PQ3"}, kSecondScreen + "\nInvalid option /PQ3"},
      {{"a.tga", "b.cmp", "/zp", "/0"}, kSecondScreen + "\nInvalid option /0"},
      {{"a.tga", "b.cmp", "-jfif", "-256"}, kSecondScreen + "\nInvalid option -256"},
      {{"a.tga", "b.cmp", "/-3"}, kSecondScreen + "\nInvalid option /-3"},
      {{"a.tga", "b.cmp", "/pq3"}, kSecondScreen + "\nInvalid option /PQ3"},
  };
  for (const Case& c : cases) {
    RunResult r = sqz4(c.args);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.exit_status, 0);
  }
}

TEST(Sqz4Cli, StrayArgumentEndsBeforeAnyFileIsTouched) {
  ScratchDir dir;
  write_file(dir.file("a.tga"), tga_file(2, 4, 4, 24));
  write_file(dir.file("b.tga"), tga_file(2, 4, 4, 24));
  // What an unquoted "*.tga *.cmp" becomes in the shell: the second file would be the target.
  RunResult r = sqz4({"a.tga", "b.tga", "c.cmp", "/ZP"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  // Only the stray name and the word "quotes" are looked for, which leaves the rest of the message
  // free to change.
  EXPECT_NE(r.output.find("c.cmp"), std::string::npos);
  EXPECT_NE(r.output.find("quotes"), std::string::npos);
  EXPECT_EQ(r.output.find("Compressing"), std::string::npos);
  // The second file would have been the target, so its unchanged bytes show that the run stopped
  // before writing.
  EXPECT_EQ(read_file(dir.file("b.tga")), tga_file(2, 4, 4, 24));
}

// The status tells the two failures apart: 2 when the directory exists but nothing matches, 3 when
// the directory itself is missing.
TEST(Sqz4Cli, NoMatchExitsWithTheWalksErrorCode) {
  ScratchDir dir;
  RunResult r = sqz4({"*.tga", "*.cmp"}, dir.path());
  EXPECT_EQ(r.output, "SQZ4: no such file *.tga\n");
  EXPECT_EQ(r.exit_status, 2);
  r = sqz4({"nodir/*.tga", "*.cmp"}, dir.path());
  EXPECT_EQ(r.output, "SQZ4: no such file nodir/*.tga\n");
  EXPECT_EQ(r.exit_status, 3);
}

TEST(Sqz4Cli, WalksEveryFileAndReportsEach) {
  ScratchDir dir;
  ::mkdir(dir.file("pics").c_str(), 0755);
  write_file(dir.file("pics/a.tga"), tga_file(2, 4, 4, 24));
  write_file(dir.file("pics/b.txt"), {'h', 'e', 'l', 'l', 'o'});
  write_file(dir.file("pics/c.cmp"), zunt_file(8, 8, 0x22));
  write_file(dir.file("pics/d.pcx"), pcx_file(5, 1, 1, 4, 16, 16));  // 4 bits: not compressed
  // Builds a 16 x 16 picture of 8 bits in one plane: 128 bytes of header, 256 of pixels, the
  // marker and 768 of palette, 1153 in all. A pixel byte of 0x05 has its two top bits clear, so
  // PCX run-length coding reads it as itself and not as a run count.
  Bytes pcx = pcx_file(5, 1, 8, 1, 16, 16);
  le16(pcx, 66, 16);                // bytes per line
  pcx.resize(128 + 16 * 16, 0x05);  // every pixel a literal byte
  pcx.push_back(0x0C);              // the 256-colour palette
  pcx.resize(pcx.size() + 768, 0x80);
  write_file(dir.file("pics/E.PCX"), pcx);
  ::mkdir(dir.file("out").c_str(), 0755);

  RunResult r = run_program(SQZ4_PATH, {"pics/*.*", "out/*.cmp", "/ZP"}, dir.path(), {}, true);
  std::string expected = report("pics/E.PCX", "out/E.cmp") + report("pics/a.tga", "out/a.cmp") +
                         "\nSQZ4: error opening file b.txt\n\a" +
                         report("pics/c.cmp", "out/c.cmp") + error_line(-9, "c.cmp") +
                         "\nSQZ4: error opening file d.pcx\n\a";
  // Capitals sort before small letters, so E.PCX comes first. b.txt and d.pcx are turned down
  // without a "Compressing" report, while c.cmp is reported first and then fails with -9.
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.errors, "SQZ4: 2 converted, 3 failed: b.txt, c.cmp, d.pcx\n");
  // A walk that ran ends with 18 whether or not files failed, so failures have to be read from the
  // texts.
  EXPECT_EQ(r.exit_status, 18);
}

TEST(Sqz4Cli, TargetsWithStarOrQuestionMarkArePatternsOthersAreLiteral) {
  ScratchDir dir;
  write_file(dir.file("a.tga"), tga_file(2, 4, 4, 24));
  write_file(dir.file("b.tga"), tga_file(2, 4, 4, 24));
  // Keeps the streams apart, so that the summary can be checked on its own in r.errors.
  auto sqz4_apart = [&](const std::vector<std::string>& args) {
    return run_program(SQZ4_PATH, args, dir.path(), {}, true);
  };
  // The second file of the walk would replace the first one's target.
  RunResult r = sqz4_apart({"*.tga", "OUT.CMP"});
  EXPECT_EQ(r.output,
            report("a.tga", "OUT.CMP") + report("b.tga", "OUT.CMP") + error_line(-43, "b.tga"));
  EXPECT_EQ(r.errors, "SQZ4: 1 converted, 1 failed: b.tga\n");
  r = sqz4_apart({"a.tga", "*.CMP"});
  EXPECT_EQ(r.output, report("a.tga", "a.CMP"));
  // The "?" is the second character of the pattern and the names a and b have only one, so both
  // sources map to x.cmp and the second is refused.
  r = sqz4_apart({"?.tga", "x?.cmp"});  // "?" past the source's end adds nothing
  EXPECT_EQ(r.output,
            report("a.tga", "x.cmp") + report("b.tga", "x.cmp") + error_line(-43, "b.tga"));
  EXPECT_EQ(r.errors, "SQZ4: 1 converted, 1 failed: b.tga\n");
  EXPECT_EQ(r.exit_status, 18);
}

// Both arguments expand to the same path, so the file is reported, then refused with -43 before
// its bytes change. With absolute paths no working directory is needed.
TEST(Sqz4Cli, AbsolutePathsAndTheSourceAsItsOwnTarget) {
  ScratchDir dir;
  write_file(dir.file("a.tga"), tga_file(2, 4, 4, 24));
  std::string source = dir.file("a.tga");
  RunResult r =
      run_program(SQZ4_PATH, {dir.path() + "/*.tga", dir.path() + "/*.tga"}, {}, {}, true);
  EXPECT_EQ(r.output, report(source, source) + error_line(-43, "a.tga"));
  EXPECT_EQ(r.errors, "SQZ4: 0 converted, 1 failed: a.tga\n");
  EXPECT_EQ(r.exit_status, 18);
  EXPECT_EQ(read_file(source), tga_file(2, 4, 4, 24));
}

namespace {

// sqz4 as the user nobody, a member of group 4000 besides its own (the test runs as root).
RunResult sqz4_as_nobody(const std::vector<std::string>& args, const std::string& cwd,
                         const std::string& tmp) {
  // The options of setpriv must come before the program's path; what follows the path goes to
  // sqz4.
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--groups=4000", SQZ4_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/setpriv", all, cwd, {{"TMP", tmp}});
}

struct stat stat_of(const std::string& path) {
  // The result of stat is not checked: a missing file leaves the structure zeroed, with owner and
  // group 0 and mode 0. The mode comparison then fails, even where root is the expected owner.
  struct stat s {};
  ::stat(path.c_str(), &s);
  return s;
}

}  // namespace

// Another user replacing a target: a file of someone else in a group they share keeps its owner,
// its group and its mode; a file that can be written in a directory that takes no new file of
// theirs is written over. Either target ends up holding the new picture.
TEST(Sqz4Cli, TargetsReplacedByAnotherUserKeepTheirOwnerAndTheirPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs sqz4 as another user, which needs root";
  if (!file_exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs /usr/bin/setpriv (util-linux)";
  ScratchDir dir;
  // The other user has to pass through this directory to reach the source and both targets.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  write_file(dir.file("rose.tga"), tga_file(2, 16, 8, 24));
  ASSERT_EQ(::mkdir(dir.file("tmp").c_str(), 0777), 0);
  // The umask can take bits from the mode given to mkdir, so chmod sets it again in full.
  ASSERT_EQ(::chmod(dir.file("tmp").c_str(), 0777), 0);
  // This run as root gives the bytes that both replaced targets must match.
  ASSERT_EQ(run_program(SQZ4_PATH, {"rose.tga", "expected.cmp"}, dir.path()).exit_status, 18);
  const Bytes expected = read_file(dir.file("expected.cmp"));
  // In the first case group 4000 may write both the directory (02775) and the file (0664), which
  // belongs to user 4321. In the second the directory is root's with 0755, so nobody can create no
  // file there, but mode 0666 lets the existing one be written.
  struct Case {
    const char* name;
    const char* directory;
    mode_t directory_mode;
    gid_t directory_group;
    uid_t owner;
    gid_t group;
    mode_t mode;
  } cases[] = {
      {"a shared group's file", "shared", 02775, 4000, 4321, 4000, 0664},
      {"a directory that takes no new file", "locked", 0755, 0, 0, 0, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = dir.file(c.directory), target = sub + "/rose.cmp";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(::chown(sub.c_str(), 0, c.directory_group), 0);
    // The mode is set last because the umask limits mkdir and a change of group may clear the
    // set-group-ID bit of 02775.
    ASSERT_EQ(::chmod(sub.c_str(), c.directory_mode), 0);
    // Three bytes that are no picture, so a match with the expected bytes shows that the target
    // was replaced.
    write_file(target, {1, 2, 3});
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    RunResult r = sqz4_as_nobody({"rose.tga", std::string(c.directory) + "/rose.cmp"}, dir.path(),
                                 dir.file("tmp"));
    // The exit status would not show a failed file, so the text is searched instead.
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(target), expected);
    const struct stat s = stat_of(target);
    EXPECT_EQ(s.st_uid, c.owner);
    EXPECT_EQ(s.st_gid, c.group);
    // The mask drops the file type and keeps the permission, set-ID and sticky bits.
    EXPECT_EQ(s.st_mode & 07777, c.mode);
    // Only rose.cmp may remain: a leftover temporary file beside the target would raise the count.
    EXPECT_EQ(list_files(sub).size(), 1u);
    EXPECT_TRUE(list_files(dir.file("tmp")).empty());
  }
}
