// sqz4's targets and warnings: a failed conversion leaves an existing target as it was, targets
// have their permissions, a named pipe gets a whole file or nothing, and damaged data gives one
// warning line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "imaging/base/byte_order.h"
#include "imaging/formats/tga.h"
#include "imaging/pipeline/compress_driver.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/jpeg_wrap.h"
#include "tests/support/netpbm.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"
#include "tools/compress/compress_procedures.h"

namespace {

RunResult sqz4(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return run_program(SQZ4_PATH, args, {}, env);
}

}  // namespace

namespace {

mode_t mode_of(const std::string& path) {
  struct stat s;
  return ::stat(path.c_str(), &s) == 0 ? (s.st_mode & 07777) : 0;
}

// A 24-bit picture of some detail, and its first half.
void write_good_and_cut(const ScratchDir& dir) {
  Bytes good = tga_file(2, 200, 120, 24);
  for (size_t i = 18; i < good.size(); ++i) good[i] = uint8_t((i * 7) ^ (i / 600));
  write_file(dir.file("good.tga"), good);
  good.resize(good.size() / 2);
  write_file(dir.file("cut.tga"), good);
}

}  // namespace

// A conversion that fails leaves an existing target as it was and nothing beside it: a source
// that ends early, and a disk that fills up (a file-size limit), in every container.
TEST(Sqz4Targets, AFailedConversionLeavesTheTargetAsItWas) {
  if (!have_program("/usr/bin/prlimit")) GTEST_SKIP() << "no /usr/bin/prlimit";
  ScratchDir dir;
  write_good_and_cut(dir);
  for (const char* option : {"/Z", "/ZP", "/JFIF", "/Z1JTIF"}) {
    SCOPED_TRACE(option);
    const std::string target = dir.file("keep.out");
    ASSERT_EQ(sqz4({dir.file("good.tga"), target, option}).exit_status, 18);
    const Bytes kept = read_file(target);
    const std::vector<std::string> files = list_files(dir.path());

    RunResult r = sqz4({dir.file("cut.tga"), target, option});
    EXPECT_EQ(r.exit_status, 18);
    EXPECT_NE(r.output.find("\nERROR -7 COMPRESSING IMAGE FILE cut.tga\n"), std::string::npos)
        << r.output;
    EXPECT_TRUE(read_file(target) == kept);
    EXPECT_EQ(list_files(dir.path()), files);

    r = run_program("/usr/bin/prlimit", {"--fsize=" + std::to_string(kept.size() / 2), SQZ4_PATH,
                                         dir.file("good.tga"), target, option});
    EXPECT_EQ(r.exit_status, 18);
    EXPECT_NE(r.output.find("\nERROR -5 COMPRESSING IMAGE FILE good.tga\n"), std::string::npos)
        << r.output;
    EXPECT_TRUE(read_file(target) == kept);
    EXPECT_EQ(list_files(dir.path()), files);
  }
}

// Everything a reader at the end of a named pipe gets. The reader's end is opened first, without
// waiting, so that the writer's open never blocks.
class PipeReader {
 public:
  explicit PipeReader(const std::string& fifo)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)), thread_([this] {
          uint8_t chunk[4096];
          for (;;) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) got_.insert(got_.end(), chunk, chunk + n);
            if (n > 0 || (n < 0 && errno == EAGAIN)) {
              if (n < 0) ::usleep(1000);
              continue;
            }
            if (stop_) return;  // no writer any more, and the program has ended
            ::usleep(1000);
          }
        }) {}
  Bytes finish() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    return got_;
  }

 private:
  int fd_;
  Bytes got_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A named pipe as the target gets the bytes a file target gets, in every container (those whose
// writers go back to fill in a header among them), and nothing of a failed conversion.
TEST(Sqz4Targets, APipeGetsTheFileTargetsBytesOrNothing) {
  ScratchDir dir;
  write_good_and_cut(dir);
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* option : {"/Z", "/ZP", "/JFIF", "/JTIF", "/Z1JTIF", "/Z2JFIF"}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(sqz4({dir.file("good.tga"), dir.file("file.out"), option}).exit_status, 18);
    PipeReader good(fifo);
    const RunResult made = sqz4({dir.file("good.tga"), fifo, option});
    EXPECT_EQ(made.output.find("ERROR"), std::string::npos) << made.output;
    EXPECT_TRUE(good.finish() == read_file(dir.file("file.out")));

    PipeReader cut(fifo);
    const RunResult failed = sqz4({dir.file("cut.tga"), fifo, option});
    EXPECT_NE(failed.output.find("\nERROR -7 COMPRESSING IMAGE FILE cut.tga\n"), std::string::npos)
        << failed.output;
    EXPECT_TRUE(cut.finish().empty());
  }
  EXPECT_EQ(list_files(dir.path()).size(), 3u);  // the two sources and the file target
}

// A new target has the permissions of a newly created file; a target written over keeps its own.
TEST(Sqz4Targets, TargetsHaveTheirPermissions) {
  ScratchDir dir;
  write_good_and_cut(dir);
  const mode_t old_mask = ::umask(027);
  RunResult made = sqz4({dir.file("good.tga"), dir.file("new.cmp")});
  write_file(dir.file("old.jpg"), {1, 2, 3});
  ::chmod(dir.file("old.jpg").c_str(), 0600);
  RunResult over = sqz4({dir.file("good.tga"), dir.file("old.jpg"), "/JFIF"});
  ::umask(old_mask);
  ASSERT_EQ(made.exit_status, 18);
  ASSERT_EQ(over.exit_status, 18);
  EXPECT_EQ(mode_of(dir.file("new.cmp")), 0640u);
  EXPECT_EQ(mode_of(dir.file("old.jpg")), 0600u);
  EXPECT_GT(read_file(dir.file("old.jpg")).size(), 3u);
  EXPECT_EQ(list_files(dir.path()).size(), 4u);
}

// Damaged data that a reader gets past is one warning line on standard error, naming the file;
// standard output and the exit status are those of the same conversion of an intact file. A
// source refused before it is read says nothing of its data.
TEST(Sqz4Damage, DamagedDataIsOneWarningLine) {
  ScratchDir dir;
  auto pattern = [](Bytes b) {
    for (size_t i = 18; i < b.size(); ++i) b[i] = uint8_t(i * 5 + i / 97);
    return b;
  };
  const Bytes grey = pattern(tga_file(3, 40, 30, 8));
  Bytes grey_cut = grey;
  grey_cut.resize(grey.size() - 500);
  // 24-bit run-length rows of 80 pixels: 2 runs of 40 each; the last run is 120 pixels long.
  Bytes rle = tga_header(10, 80, 20, 24);
  for (int k = 0; k < 39; ++k) rle.insert(rle.end(), {0xA7, uint8_t(k * 6), 90, uint8_t(250 - k)});
  Bytes rle_over = rle;
  rle.insert(rle.end(), {0xA7, 1, 2, 3});
  rle_over.insert(rle_over.end(), {0xF7, 1, 2, 3});
  const Bytes colour = pattern(tga_file(2, 40, 30, 24));
  Bytes colour_cut = colour;
  colour_cut.resize(colour.size() - 500);
  Bytes odd = pattern(tga_header(2, 40, 30, 10));
  const std::string ends = "data ends early",
                    past = "a run-length packet runs past the end of the picture";
  struct Case {
    const char* what;
    const Bytes* intact;
    const Bytes* damaged;
    const char* option;
    std::string warning;  // empty: none
    const char* error;    // the error line both give, or none
  } cases[] = {
      {"grey cut /Z", &grey, &grey_cut, "/Z", ends, nullptr},
      {"grey cut /JFIF", &grey, &grey_cut, "/JFIF", ends, nullptr},
      {"run past the end /Z", &rle, &rle_over, "/Z", past, nullptr},
      {"run past the end /JFIF", &rle, &rle_over, "/JFIF", past, nullptr},
      {"run past the end /ZP", &rle, &rle_over, "/ZP", past, nullptr},
      {"colour cut /ZP", &colour, &colour_cut, "/ZP", ends, "ERROR -7"},
      {"depth 10 /ZP", &odd, &odd, "/ZP", "", "ERROR -9"},
  };
  const std::string source = dir.file("damaged.tga"), target = dir.file("out.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(source, *c.intact);
    RunResult intact = run_program(SQZ4_PATH, {source, target, c.option}, {}, {}, true);
    write_file(source, *c.damaged);
    RunResult damaged = run_program(SQZ4_PATH, {source, target, c.option}, {}, {}, true);
    EXPECT_EQ(damaged.exit_status, intact.exit_status);
    EXPECT_EQ(intact.errors, "");
    EXPECT_EQ(damaged.errors,
              c.warning.empty() ? "" : "SQZ4: warning: " + source + ": " + c.warning + "\n");
    if (c.error) {
      EXPECT_NE(damaged.output.find(c.error), std::string::npos) << damaged.output;
    } else {
      EXPECT_EQ(damaged.output, intact.output);
      EXPECT_EQ(damaged.output.find("ERROR"), std::string::npos);
    }
  }
}
