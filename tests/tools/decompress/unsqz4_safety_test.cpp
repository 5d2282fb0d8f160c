// unsqz4 on hostile and damaged files, as a user runs it: headers whose sizes no file could back
// are refused before they cost memory or a target, damaged data converts with a warning line, and
// a ZUNT file of another writer's scramble constant converts as ours do.
//
// SQZ4_TEST_UNSQZ4, when set, names the unsqz4 under test (another build's, say); the inputs are
// always made by this build's sqz4.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/codec/container/zunt.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run.h"
#include "tests/support/sanitizer_build.h"

namespace {

std::string unsqz4_path() {
  const char* other = std::getenv("SQZ4_TEST_UNSQZ4");
  return other && *other ? other : UNSQZ4_PATH;
}

// unsqz4 with at most address_space bytes of memory (no limit in a sanitizer build).
RunResult unsqz4_within(uint64_t address_space, const std::vector<std::string>& args) {
  if (kSanitized) return run_program(unsqz4_path(), args);
  std::vector<std::string> limited = {"--as=" + std::to_string(address_space), unsqz4_path()};
  limited.insert(limited.end(), args.begin(), args.end());
  return run_program("/usr/bin/prlimit", limited);
}

RunResult unsqz4(const std::vector<std::string>& args) {
  return run_program(unsqz4_path(), args);
}

// A smooth 24-bit TGA of w x h made into a file by sqz4 with the given options.
Bytes sqz4_file(const ScratchDir& dir, uint16_t w, uint16_t h,
                const std::vector<std::string>& options) {
  Bytes tga = tga_file(2, w, h, 24, 0, 0x20);
  for (size_t i = 18; i < tga.size(); ++i)
    tga[i] = uint8_t(128 + 90 * std::sin(double(i % (3 * w)) / 37.0) * std::cos(i / (9.0 * w)));
  write_file(dir.file("src.tga"), tga);
  std::vector<std::string> args = {dir.file("src.tga"), dir.file("made.bin")};
  args.insert(args.end(), options.begin(), options.end());
  EXPECT_EQ(run_program(SQZ4_PATH, args).exit_status, 18);
  return read_file(dir.file("made.bin"));
}

// The directory entry of a JTIF file with this tag.
uint8_t* jtif_entry(Bytes& b, uint16_t tag) {
  for (int i = 0; i < get_le16(&b[8]); ++i)
    if (get_le16(&b[10 + 12 * i]) == tag) return &b[10 + 12 * i];
  return nullptr;
}

const char* const kEveryOutput[] = {"/TGA8", "/TGA16", "/TGA24", "/TGA32", "/TIF8", "/TIF24",
                                    "/BMP8", "/BMP24", "/PM8",   "/PM24",  "/PCX",  "/GIF"};

bool failed_with(const RunResult& r, int status) {
  return r.output.find("ERROR " + std::to_string(status) + " DECOMPRESSING") != std::string::npos;
}

}  // namespace

TEST(Unsqz4HostileHeaders, JtifTileArraysAreBoundByTheGridAndTheFile) {
  if (!file_exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs /usr/bin/prlimit (util-linux)";
  ScratchDir dir;
  const Bytes good = sqz4_file(dir, 64, 48, {"/JTIF"});
  struct Case {
    const char* name;
    uint32_t count;
    bool grid_of_8;  // 65,535 x 65,535 pixels in tiles of 8 x 8 at 1 x 1 sampling
    int status;
  } cases[] = {
      {"counts of 0x40000001", 0x40000001u, false, -9},  // 4 x count wraps in 32 bits
      {"counts of 0x20000000", 0x20000000u, false, -9},
      {"a grid of 67 million tiles", 8192u * 8192u, true, -34},  // arrays past the file's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    put_le32(jtif_entry(b, 324) + 4, c.count);
    put_le32(jtif_entry(b, 325) + 4, c.count);
    if (c.grid_of_8) {
      put_le32(jtif_entry(b, 256) + 8, 0xFFFF);
      put_le32(jtif_entry(b, 257) + 8, 0xFFFF);
      put_le16(jtif_entry(b, 322) + 8, 8);
      put_le16(jtif_entry(b, 323) + 8, 8);
      put_le16(jtif_entry(b, 530) + 8, 1);
    }
    write_file(dir.file("hostile.tif"), b);
    // Within 512 MB: the arrays the counts ask for would take from 1 to 8 GB.
    RunResult r = unsqz4_within(512u << 20, {dir.file("hostile.tif"), dir.file("out.tga")});
    EXPECT_EQ(r.exit_status, 18) << r.output;
    EXPECT_TRUE(failed_with(r, c.status)) << r.output;
    EXPECT_FALSE(file_exists(dir.file("out.tga")));
  }
}

TEST(Unsqz4HostileHeaders, HalfHeightFilesTallerThanATargetAreRefused) {
  ScratchDir dir;
  // A stored height of 32,768 doubles to 65,536 rows, one more than any target's header holds.
  for (uint16_t stored : {uint16_t(32768), uint16_t(40000)}) {
    Bytes z = zunt_file(16, stored, 0xA0);
    write_file(dir.file("tall.cmp"), z);
    for (const char* option : {"/TGA8", "/TGA24"}) {
      SCOPED_TRACE(std::to_string(stored) + " " + option);
      RunResult r = unsqz4({dir.file("tall.cmp"), dir.file("tall.tga"), option});
      EXPECT_TRUE(failed_with(r, -9)) << r.output;
      EXPECT_FALSE(file_exists(dir.file("tall.tga")));
    }
  }
  // 32,767 stored rows still make a picture.
  write_file(dir.file("tallest.cmp"), zunt_file(16, 32767, 0xA0));
  RunResult r = unsqz4({dir.file("tallest.cmp"), dir.file("tallest.tga")});
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  EXPECT_EQ(get_le16(&read_file(dir.file("tallest.tga"))[14]), 65534);
}

TEST(Unsqz4Targets, AFailedConversionLeavesAnExistingTargetAsItWas) {
  ScratchDir dir;
  // A progressive JPEG: our JFIF file with its frame marked SOF2, which the decoder refuses.
  Bytes jpeg = sqz4_file(dir, 64, 48, {"/JFIF"});
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 1] = 0xC2;
      break;
    }
  ScratchDir work;
  write_file(work.file("progressive.jpg"), jpeg);
  const Bytes victim = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const char* out : kEveryOutput) {
    write_file(work.file("victim.tga"), victim);
    RunResult r = unsqz4({work.file("progressive.jpg"), work.file("victim.tga"), out});
    EXPECT_TRUE(failed_with(r, -9)) << out << r.output;
    EXPECT_EQ(read_file(work.file("victim.tga")), victim) << out;
    EXPECT_EQ(list_files(work.path()).size(), 2u) << out;  // nothing beside it
  }
}

TEST(Unsqz4Targets, AFullDiskLeavesTheTargetAsItWasAndNothingBesideIt) {
  if (!file_exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs /usr/bin/prlimit (util-linux)";
  ScratchDir dir, work;
  for (const char* option : {"/ZP", "/JFIF"}) {
    write_file(work.file("good.bin"), sqz4_file(dir, 200, 150, {option}));
    const Bytes victim(100, 7);
    for (const char* out : kEveryOutput) {
      SCOPED_TRACE(std::string(option) + " " + out);
      write_file(work.file("victim.out"), victim);
      // Room for 4 KB a file: every target is larger.
      RunResult r = run_program(
          "/usr/bin/prlimit",
          {"--fsize=4096", unsqz4_path(), work.file("good.bin"), work.file("victim.out"), out});
      EXPECT_TRUE(failed_with(r, -5)) << r.output;
      EXPECT_EQ(read_file(work.file("victim.out")), victim);
      EXPECT_EQ(list_files(work.path()).size(), 2u);
    }
  }
}

namespace {

// Starts unsqz4 with the environment added; its output goes nowhere.
pid_t start_unsqz4(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string program = unsqz4_path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0), ::dup2(null_fd, 1), ::dup2(null_fd, 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// A watch for a run's temporary file: made before the run, waited on after its start until a
// file has been made in the directory and its name removed again (the store keeps such a file
// unnamed), so that no time passes in polling and even SIGKILL then leaves nothing.
class UnnamedFileWatch {
 public:
  explicit UnnamedFileWatch(const std::string& directory)
      : fd_(::inotify_init1(IN_CLOEXEC)),
        watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, directory.c_str(), IN_DELETE)) {}
  ~UnnamedFileWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  UnnamedFileWatch(const UnnamedFileWatch&) = delete;
  UnnamedFileWatch& operator=(const UnnamedFileWatch&) = delete;
  bool watching() const { return watch_ >= 0; }
  // True once a name has been removed since the last call; the bound is reached only by a run
  // that never removes one.
  bool wait() const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kBoundMs) != 1) return false;
    char events[4096];
    return ::read(fd_, events, sizeof events) > 0;
  }

 private:
  static constexpr int kBoundMs = 120000;
  int fd_;
  int watch_;
};

// Whether the process holds a file of the directory open (its temporary file, named or not).
bool holds_file_in(pid_t pid, const std::string& directory) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    const std::string to = std::filesystem::read_symlink(entry.path(), ec).string();
    if (to.rfind(directory + "/", 0) == 0) return true;
  }
  return false;
}

// Stops the run (SIGSTOP) at a moment when it holds a temporary file and no file of the
// directory has a name: after a name has gone, the run is stopped and looked at, and let go on
// to the next removal while a name is still there (a second file made in the meantime).
bool stop_while_unnamed(pid_t pid, const UnnamedFileWatch& watch, const std::string& directory) {
  while (watch.wait()) {
    int status = 0;
    if (::kill(pid, SIGSTOP) != 0 || ::waitpid(pid, &status, WUNTRACED) != pid ||
        !WIFSTOPPED(status))
      return false;
    if (list_files(directory).empty() && holds_file_in(pid, directory)) return true;
    ::kill(pid, SIGCONT);
  }
  return false;
}

}  // namespace

TEST(Unsqz4Targets, ASignalDuringARunThatSpillsToTemporaryFilesLeavesNothing) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc";
  ScratchDir dir, work, tmp;
  // A 4000 x 4000 8-bit picture with a palette: 16 MB of indices in the image store, which
  // without EMS and XMS goes to a temporary file.
  Bytes tga = tga_file(1, 4000, 4000, 8, 1);
  tga[5] = 0, tga[6] = 1, tga[7] = 24;  // a map of 256 entries of 24 bits
  Bytes map(768);
  for (size_t i = 0; i < map.size(); ++i) map[i] = uint8_t(i / 3);
  tga.insert(tga.begin() + 18, map.begin(), map.end());
  for (size_t i = 18 + 768; i < tga.size(); ++i)
    tga[i] = uint8_t((i % 4000) * 255 / 4000 ^ i / 64000);
  write_file(dir.file("big.tga"), tga);
  ASSERT_EQ(run_program(SQZ4_PATH, {dir.file("big.tga"), work.file("big.cmp"), "/ZP"}).exit_status,
            18);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"SQZ4_EMS_KB", "0"}, {"SQZ4_XMS_KB", "0"}, {"TMP", tmp.path()}};
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(number);
    const UnnamedFileWatch unnamed(tmp.path());
    ASSERT_TRUE(unnamed.watching());
    const pid_t pid = start_unsqz4({work.file("big.cmp"), work.file("big.tga"), "/TGA8"}, env);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(stop_while_unnamed(pid, unnamed, tmp.path()))
        << "the run never held its temporary file unnamed";
    ::kill(pid, number);
    ::kill(pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number);
    EXPECT_TRUE(list_files(tmp.path()).empty());
    EXPECT_EQ(list_files(work.path()), std::vector<std::string>{work.file("big.cmp")});
  }
}

TEST(Unsqz4DamageWarnings, ATruncatedFileConvertsAndOneLineOnStandardErrorSaysSo) {
  ScratchDir dir;
  for (std::string option : {"/Z", "/ZP", "/MC", "/JFIF", "/JTIF"}) {
    SCOPED_TRACE(option);
    const Bytes good = sqz4_file(dir, 120, 90, {option});
    const std::string source = dir.file("cut" + option.substr(1) + ".bin");
    write_file(source, Bytes(good.begin(), good.begin() + long(good.size() * 2 / 3)));
    for (const char* out : kEveryOutput) {
      RunResult r = run_program(unsqz4_path(), {source, dir.file("out.bin"), out}, {}, {}, true);
      EXPECT_EQ(r.exit_status, 18);
      EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;  // it converts as before
      EXPECT_EQ(r.errors, "UNSQZ4: warning: " + source + ": data ends early\n") << out;
    }
    write_file(source, good);
    RunResult r = run_program(unsqz4_path(), {source, dir.file("out.tga")}, {}, {}, true);
    EXPECT_EQ(r.errors, "");
  }
}

TEST(Unsqz4ForeignScramble, AFileOfAnotherWritersConstantPrintsAndWritesWhatOursDoes) {
  ScratchDir dir;
  for (const char* option : {"/ZP", "/PQ2", "/QS"}) {
    SCOPED_TRACE(option);
    const Bytes ours = sqz4_file(dir, 160, 120, {option});
    Bytes theirs = ours;
    const size_t data = ours[5] == 1 ? 24 + 768 : 24;
    for (size_t i = data; i < theirs.size(); ++i)
      theirs[i] = zunt_scramble(zunt_unscramble(theirs[i]), 0x99);
    write_file(dir.file("a.cmp"), ours);
    write_file(dir.file("b.cmp"), theirs);
    for (const char* out : kEveryOutput) {
      RunResult a =
          run_program(unsqz4_path(), {dir.file("a.cmp"), dir.file("a.out"), out}, {}, {}, true);
      const Bytes want = read_file(dir.file("a.out"));
      RunResult b =
          run_program(unsqz4_path(), {dir.file("b.cmp"), dir.file("b.out"), out}, {}, {}, true);
      std::string b_output = b.output;
      b_output.replace(b_output.find("b.cmp"), 5, "a.cmp");
      b_output.replace(b_output.find("b.out"), 5, "a.out");
      EXPECT_EQ(b_output, a.output) << out;
      EXPECT_EQ(b.errors, "") << out;
      EXPECT_EQ(b.exit_status, a.exit_status);
      EXPECT_TRUE(read_file(dir.file("b.out")) == want) << out;
    }
  }
}

// A pipe as the target takes the picture through one open: a reader at its other end gets the
// bytes a file target gets, and no end of file before them.
TEST(Unsqz4Targets, APipeTargetGetsThePictureOfAFileTarget) {
  if (!file_exists("/usr/bin/timeout")) GTEST_SKIP() << "needs /usr/bin/timeout (coreutils)";
  ScratchDir dir;
  write_file(dir.file("rose.cmp"), sqz4_file(dir, 40, 24, {}));
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Every output, those whose writers seek (a bottom-up 24-bit BMP puts its rows in place so)
  // among them.
  for (const char* out : {"/TGA8", "/TGA16", "/TGA24", "/TGA32", "/TIF8", "/TIF24", "/BMP8",
                          "/BMP24", "/PM8", "/PM24", "/PCX", "/GIF"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(unsqz4({dir.file("rose.cmp"), dir.file("file.out"), out}).exit_status, 18);
    Bytes piped;
    std::thread reader([&] {
      const int fd = ::open(fifo.c_str(), O_RDONLY);
      if (fd < 0) return;
      uint8_t chunk[4096];
      for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        piped.insert(piped.end(), chunk, chunk + n);
      ::close(fd);
    });
    RunResult r =
        run_program("/usr/bin/timeout", {"20", unsqz4_path(), dir.file("rose.cmp"), fifo, out});
    if (r.exit_status == 124) {  // hung on a second open: let it go and end the reader
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    reader.join();
    EXPECT_EQ(r.exit_status, 18) << r.output;
    EXPECT_EQ(piped, read_file(dir.file("file.out")));
  }
}

// Targets whose names take up to the 255 bytes a name may have are replaced like any other.
TEST(Unsqz4Targets, TargetsOfTheLongestNamesAreReplaced) {
  ScratchDir dir;
  write_file(dir.file("rose.cmp"), sqz4_file(dir, 24, 16, {}));
  for (const char* out : {"/GIF", "/TGA24", "/BMP24"}) {
    SCOPED_TRACE(out);
    const std::string target = dir.file(std::string(251, 'l') + ".out");
    write_file(target, {1, 2, 3});
    RunResult r = unsqz4({dir.file("rose.cmp"), target, out});
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    EXPECT_GT(read_file(target).size(), 3u);
    std::remove(target.c_str());
  }
}
