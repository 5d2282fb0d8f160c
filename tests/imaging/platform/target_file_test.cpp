#include "imaging/platform/target_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/platform/signals.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/status_print.h"

namespace {

using platform::TargetFile;
using Make = TargetFile (*)(const std::string&);

// Keeps the permission bits and drops the file type, so the result compares directly with an octal
// mode; 0 stands for a failed stat.
mode_t mode_of(const std::string& path) {
  struct stat s;
  return ::stat(path.c_str(), &s) == 0 ? (s.st_mode & 07777) : 0;
}

// A failed ASSERT here leaves just this helper, so the calling test still goes on to its own
// checks.
void put(TargetFile& t, const Bytes& bytes) {
  ASSERT_TRUE(t.is_open());
  ASSERT_EQ(t.file().write(bytes.data(), bytes.size()), bytes.size());
}

}  // namespace

// Both ways of making a scratch file: unnamed, and under a dot-name beside the target.
class TargetFileTest : public ::testing::TestWithParam<Make> {};

TEST_P(TargetFileTest, AppearsOnlyOnCommitWithAFreshFilesPermissions) {
  ScratchDir dir;
  const std::string target = dir.file("out.cmp");
  // A fresh file gets 0666 less the mask: 0666 & ~027 = 0640, as checked below. The mask belongs
  // to the whole process, so it is put back after the commit.
  const mode_t old_mask = ::umask(027);
  TargetFile t = GetParam()(target);
  put(t, {1, 2, 3});
  EXPECT_TRUE(list_files(dir.path()).empty() ||
              list_files(dir.path())[0].find("/.out.cmp.") != std::string::npos);
  EXPECT_TRUE(t.commit());
  ::umask(old_mask);
  EXPECT_EQ(read_file(target), (Bytes{1, 2, 3}));
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(list_files(dir.path()).size(), 1u);
}

TEST_P(TargetFileTest, ReplacesAnExistingTargetOnlyOnCommit) {
  ScratchDir dir;
  const std::string target = dir.file("keep.tga");
  write_file(target, {9, 9});
  {
    TargetFile failed = GetParam()(target);
    put(failed, {1, 2, 3, 4});
  }  // never committed
  EXPECT_EQ(read_file(target), (Bytes{9, 9}));
  EXPECT_EQ(list_files(dir.path()).size(), 1u);
  TargetFile t = GetParam()(target);
  put(t, {5});
  // The pending file goes over to moved; t is destroyed later and must not disturb what moved has
  // committed.
  TargetFile moved = std::move(t);
  EXPECT_TRUE(moved.commit());
  EXPECT_EQ(read_file(target), (Bytes{5}));
  EXPECT_EQ(list_files(dir.path()).size(), 1u);
  // A file replaced keeps its permissions, as writing over it would have kept them.
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  TargetFile again = GetParam()(target);
  put(again, {6});
  EXPECT_TRUE(again.commit());
  EXPECT_EQ(mode_of(target), 0604u);
}

// Every signal that can be caught and whose default action ends the program.
std::vector<int> ending_signals() {
  std::vector<int> all = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                          SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                          SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) all.push_back(number);
  return all;
}

TEST_P(TargetFileTest, NothingIsLeftWhenASignalEndsTheProgram) {
  ScratchDir dir;
  const std::string target = dir.file("t.bmp");
  for (int number : ending_signals()) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(number, SIG_DFL);  // as a program is started
      platform::install_signal_handlers();
      TargetFile t = GetParam()(target);
      t.file().write("x", 1);
      ::raise(number);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << strsignal(number);
    EXPECT_TRUE(list_files(dir.path()).empty()) << strsignal(number);
  }
}

// A program started with a signal ignored (under nohup, say) goes on ignoring it.
TEST(Signals, ASignalIgnoredAtTheStartStaysIgnored) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    platform::install_signal_handlers();
    ::raise(SIGHUP);
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST_P(TargetFileTest, NoTargetInADirectoryThatIsNotThere) {
  ScratchDir dir;
  EXPECT_FALSE(GetParam()(dir.file("none/x.tga")).is_open());
}

TEST_P(TargetFileTest, TargetsThatCouldNotBeWrittenAreRefused) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  EXPECT_FALSE(GetParam()(dir.file("sub")).is_open());
  const std::string locked = dir.file("locked.tga");
  write_file(locked, {7});
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  // The superuser may write any file, so only others see it refused.
  if (::geteuid() != 0) {
    EXPECT_FALSE(GetParam()(locked).is_open());
  }
  EXPECT_EQ(read_file(locked), (Bytes{7}));
  // The one file is locked.tga; the directory "sub" is not counted by list_files.
  EXPECT_EQ(list_files(dir.path()).size(), 1u);  // no scratch file beside it
}

// A name that is a link keeps being the link: the file it names gets the new bytes. A device is
// written as it stands, never replaced.
TEST_P(TargetFileTest, LinksAndDevicesStayWhatTheyAre) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
  write_file(dir.file("real/picture.cmp"), {1});
  ASSERT_EQ(::symlink("real/picture.cmp", dir.file("link.cmp").c_str()), 0);
  TargetFile t = GetParam()(dir.file("link.cmp"));
  put(t, {2, 3});
  ASSERT_TRUE(t.commit());
  struct stat s;
  // lstat looks at the link itself, where stat would follow it and report a regular file.
  ASSERT_EQ(::lstat(dir.file("link.cmp").c_str(), &s), 0);
  EXPECT_TRUE(S_ISLNK(s.st_mode));
  EXPECT_EQ(read_file(dir.file("real/picture.cmp")), (Bytes{2, 3}));
  EXPECT_EQ(list_files(dir.file("real")).size(), 1u);

  TargetFile null = GetParam()("/dev/null");
  put(null, {4});
  EXPECT_TRUE(null.commit());
  ASSERT_EQ(::stat("/dev/null", &s), 0);
  EXPECT_TRUE(S_ISCHR(s.st_mode));
}

// A pipe gets the finished picture, whatever the writer went back to fill in, and nothing at all
// from a target that is not committed; no scratch file is left beside the pipe.
TEST_P(TargetFileTest, APipeGetsTheWholePictureOnCommitOnly) {
  ScratchDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    TargetFile dropped = GetParam()(fifo);
    put(dropped, {9, 9});
  }
  uint8_t got[8];
  EXPECT_LE(::read(reader, got, sizeof got), 0);  // nothing was sent

  TargetFile t = GetParam()(fifo);
  put(t, {1, 2, 3});
  ASSERT_EQ(t.file().seek(0), 0);
  put(t, {7});
  ASSERT_TRUE(t.commit());
  ASSERT_EQ(::read(reader, got, sizeof got), 3);
  EXPECT_EQ(Bytes(got, got + 3), (Bytes{7, 2, 3}));
  ::close(reader);
  struct stat s;
  ASSERT_EQ(::stat(fifo.c_str(), &s), 0);
  EXPECT_TRUE(S_ISFIFO(s.st_mode));
  EXPECT_TRUE(list_files(dir.path()).empty());  // the pipe alone: no scratch file beside it
}

// Scratch names stay short whatever the target's: names up to the 255-byte limit are replaced.
TEST_P(TargetFileTest, TargetsOfTheLongestNamesAreReplaced) {
  ScratchDir dir;
  for (size_t length : {247u, 248u, 251u, 255u}) {
    const std::string target = dir.file(std::string(length - 4, 'n') + ".cmp");
    write_file(target, {1});
    TargetFile t = GetParam()(target);
    put(t, {2, 3});
    EXPECT_TRUE(t.commit()) << length;
    EXPECT_EQ(read_file(target), (Bytes{2, 3})) << length;
    EXPECT_EQ(list_files(dir.path()).size(), 1u) << length;
    std::remove(target.c_str());
  }
}

// A file replaced keeps what writing over it would have kept: its other links, its set-group-id
// bit and its extended attributes; its owner and group where this process may give them.
TEST_P(TargetFileTest, AReplacedFileKeepsItsLinksModeAttributesAndOwner) {
  ScratchDir dir;
  const std::string target = dir.file("shared.tga"), other = dir.file("other-name.tga");
  write_file(target, {1, 1, 1, 1, 1});
  ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
  TargetFile linked = GetParam()(target);
  put(linked, {2, 2, 2});
  ASSERT_TRUE(linked.commit());
  EXPECT_EQ(read_file(other), (Bytes{2, 2, 2}));  // still one file under two names
  struct stat a, b;
  ASSERT_EQ(::stat(target.c_str(), &a), 0);
  ASSERT_EQ(::stat(other.c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(list_files(dir.path()).size(), 2u);
  std::remove(other.c_str());

  ASSERT_EQ(::chmod(target.c_str(), 02664), 0);
  const bool attributes = ::setxattr(target.c_str(), "user.origin", "scan", 4, 0) == 0;
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
  }
  TargetFile t = GetParam()(target);
  put(t, {3});
  ASSERT_TRUE(t.commit());
  EXPECT_EQ(read_file(target), (Bytes{3}));
  EXPECT_EQ(mode_of(target), 02664u);
  if (attributes) {
    char value[16] = {};
    EXPECT_EQ(::getxattr(target.c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_STREQ(value, "scan");
  }
  if (root) {
    ASSERT_EQ(::stat(target.c_str(), &a), 0);
    EXPECT_EQ(a.st_uid, 4321u);
    EXPECT_EQ(a.st_gid, 4322u);
  }
  EXPECT_EQ(list_files(dir.path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, TargetFileTest,
                         ::testing::Values(&TargetFile::create, &TargetFile::create_named));
