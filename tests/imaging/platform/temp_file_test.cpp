/*
 * Checks that streams passed through temporary files arrive unchanged and that nothing stays in
 * the temporary directory afterwards. Each test points TMP at a fresh directory of its own, so one
 * look for leftovers there is enough. Pipes stand in for the standard streams, and forked children
 * show what remains after a signal.
 */
#include "imaging/platform/temp_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "imaging/platform/signals.h"
#include "imaging/platform/target_file.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/scoped_env.h"

namespace {

// Names starting with a dot count as well, so a leftover scratch directory is noticed.
bool is_empty(const std::string& directory) {
  return std::filesystem::is_empty(directory);
}

// Bytes that fill a pipe's buffer many times over, so that the spool reads them in many pieces.
Bytes stream_bytes() {
  Bytes b(300000);
  // i * 31 alone repeats every 256 bytes; i / 977 shifts the pattern slowly, so bytes 0 and 256
  // are both 0 but byte 1024 is 1, and misplaced pieces show.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + i / 977);
  return b;
}

}  // namespace

TEST(StandardStreams, ASpooledStreamReadsBackUnderItsDescriptorsName) {
  ScratchDir dir;
  ScopedEnv tmp("TMP", dir.path().c_str());
  const Bytes bytes = stream_bytes();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The write blocks once the pipe is full, so it needs a thread beside the reader. Closing the
  // write end afterwards gives the spool its end of file.
  std::thread writer([&] {
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
  });
  platform::TemporaryFiles files;
  const platform::File spool = platform::spool_to_temporary_file(fds[0], files);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(spool.is_open());
  EXPECT_TRUE(is_empty(dir.path()));  // the spool has no name
  EXPECT_EQ(read_file(platform::descriptor_name(spool)), bytes);
}

TEST(StandardStreams, AScratchDirectoryGoesWithItsFile) {
  ScratchDir dir;
  ScopedEnv tmp("TMP", dir.path().c_str());
  {
    platform::ScratchDirectory scratch;
    ASSERT_TRUE(scratch.made());
    EXPECT_EQ(scratch.file_name().rfind(dir.path() + "/.ZT", 0), 0u);
    platform::TargetFile target = platform::TargetFile::create(scratch.file_name());
    ASSERT_TRUE(target.is_open());
    ASSERT_EQ(target.file().write("abc", 3), 3u);
    ASSERT_TRUE(target.commit());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Three bytes fit into the pipe's buffer, so the copy can finish before anyone reads.
    EXPECT_TRUE(platform::copy_file_to(scratch.file_name(), fds[1]));
    ::close(fds[1]);
    char got[8] = {};
    EXPECT_EQ(::read(fds[0], got, sizeof got), 3);
    ::close(fds[0]);
    EXPECT_EQ(std::string(got), "abc");
  }
  EXPECT_TRUE(is_empty(dir.path()));
}

TEST(StandardStreams, NoScratchDirectoryIsLeftWhenASignalEndsTheProgram) {
  ScratchDir dir;
  ScopedEnv tmp("TMP", dir.path().c_str());
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::install_signal_handlers();
      platform::ScratchDirectory scratch;
      platform::TargetFile target = platform::TargetFile::create(scratch.file_name());
      // Exiting with 1 makes the parent's WIFSIGNALED check fail if the file was never put in
      // place. Neither a fatal signal nor _exit runs destructors, so the clean-up must come from
      // the signal handling.
      if (target.file().write("x", 1) != 1 || !target.commit()) ::_exit(1);
      ::raise(number);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << number;
    EXPECT_TRUE(is_empty(dir.path())) << number;
  }
}
