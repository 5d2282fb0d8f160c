// Walks that convert several files at once: whatever SQZ4_JOBS says, a walk prints the same
// texts in the same order, writes the same targets byte for byte, ends with the same status,
// refuses the same files with the same-file error line, and leaves nothing behind when a signal
// ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/smooth_tga.h"
#include "tools/common/job_pool.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Everything a run leaves: its status, both streams, and every file of its directory.
struct Outcome {
  int exit_status = -1;
  std::string output, errors;
  std::map<std::string, Bytes> files;
};

// Runs the program in a fresh directory that make fills, with SQZ4_JOBS=jobs.
Outcome run_in_fresh_directory(const std::function<void(const ScratchDir&)>& make,
                               const std::string& program, const std::vector<std::string>& args,
                               const char* jobs) {
  ScratchDir dir;
  make(dir);
  const RunResult r = run_program(program, args, dir.path(), {{"SQZ4_JOBS", jobs}}, true);
  Outcome o{r.exit_status, r.output, r.errors, {}};
  for (const std::string& path : list_files(dir.path()))
    o.files[path.substr(dir.path().size())] = read_file(path);
  return o;
}

void expect_same(const Outcome& one_job, const Outcome& o, const char* jobs) {
  EXPECT_EQ(o.exit_status, one_job.exit_status) << "SQZ4_JOBS=" << jobs;
  EXPECT_EQ(o.output, one_job.output) << "SQZ4_JOBS=" << jobs;
  EXPECT_EQ(o.errors, one_job.errors) << "SQZ4_JOBS=" << jobs;
  EXPECT_EQ(o.files.size(), one_job.files.size()) << "SQZ4_JOBS=" << jobs;
  for (const auto& [name, bytes] : one_job.files) {
    const auto it = o.files.find(name);
    ASSERT_NE(it, o.files.end()) << name << " SQZ4_JOBS=" << jobs;
    EXPECT_TRUE(it->second == bytes) << name << " differs with SQZ4_JOBS=" << jobs;
  }
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sixteen TGAs of different sizes, with failing files among them: a truncated picture (-7), a
// file of no known kind ("error opening file") and a 4-bit one.
void make_tgas(const ScratchDir& dir) {
  for (int i = 0; i < 16; ++i) {
    const std::string name = dir.file(std::string("p") + char('a' + i) + ".tga");
    if (i == 3) {
      Bytes truncated = tga_file(2, 64, 48, 24);
      truncated.resize(100);
      write_file(name, truncated);
    } else if (i == 7) {
      write_file(name, Bytes(300, 0x41));
    } else if (i == 12) {
      write_file(name, tga_file(1, 32, 32, 4, 1));
    } else {
      smooth_tga(name, static_cast<uint16_t>(40 + 13 * i), static_cast<uint16_t>(24 + 7 * i),
                 i % 2 == 0, i % 5 == 4);
    }
  }
  ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
}

// The same TGAs compressed as JFIF, one of them cut short (decoded up to the damage, with a
// warning), one cut after its first bytes (an error line) and one of no known kind.
void make_cmps(const ScratchDir& dir) {
  make_tgas(dir);
  RunResult r =
      run_program(SQZ4_PATH, {"*.tga", "*.cmp", "/JFIF"}, dir.path(), {{"SQZ4_JOBS", "1"}});
  ASSERT_EQ(r.exit_status, 18) << r.output;
  for (const std::string& path : list_files(dir.path()))
    if (path.ends_with(".tga")) std::filesystem::remove(path);
  Bytes cut = read_file(dir.file("pf.cmp"));
  cut.resize(cut.size() / 2);
  write_file(dir.file("pf.cmp"), cut);
  write_file(dir.file("pz.cmp"), Bytes(10, 0));
  Bytes header_only = read_file(dir.file("pc.cmp"));
  header_only.resize(30);
  write_file(dir.file("pc.cmp"), header_only);
}

// How many files of the directory the process holds open (scratch files, named or not).
size_t files_open_in(pid_t pid, const std::string& directory) {
  size_t n = 0;
  std::error_code ec;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = std::filesystem::directory_iterator(fds, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(it->path(), link_ec).string().rfind(directory + "/", 0) == 0)
      ++n;
  }
  return n;
}

}  // namespace

TEST(WalkJobs, ParallelWalksPrintWriteAndEndAsOneJobDoes) {
  struct Case {
    const char* program;
    std::function<void(const ScratchDir&)> make;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {SQZ4_PATH, make_tgas, {"*.tga", "out/*.cmp"}},
      {SQZ4_PATH, make_tgas, {"*.tga", "out/*.jpg", "/Z2JFIF", "--quiet"}},
      {SQZ4_PATH, make_tgas, {"p?.tga", "out/*.tif", "/JTIF"}},
      {UNSQZ4_PATH, make_cmps, {"*.cmp", "out/*.tga"}},
      {UNSQZ4_PATH, make_cmps, {"*.cmp", "out/*.gif", "/GIF"}},
      {UNSQZ4_PATH, make_cmps, {"*.cmp", "out/*.bmp", "/BMP24", "--quiet"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const Outcome one_job = run_in_fresh_directory(c.make, c.program, c.args, "1");
    ASSERT_EQ(one_job.exit_status, 18) << one_job.output << one_job.errors;
    // Failures in the middle of the walk, and the summary after it.
    EXPECT_GE(count(one_job.output + one_job.errors, "ERROR ") +
                  count(one_job.output + one_job.errors, "error opening file"),
              2)
        << one_job.output << one_job.errors;
    if (c.args.back() != "--quiet") {
      EXPECT_EQ(count(one_job.errors, " failed"), 1);
    }
    for (const char* jobs : {"2", "8"})
      expect_same(one_job, run_in_fresh_directory(c.make, c.program, c.args, jobs), jobs);
  }
}

// The walk's guards across jobs: a target already written by an earlier file of the walk, or
// one that is a file of the walk, under its own name, another one or a link, is refused with the
// same-file error line, as one job after the other refuses it.
TEST(WalkJobs, GuardsHoldAcrossParallelJobs) {
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> make;
    const char* source;
    const char* target;
    int refused;
  };
  const auto pictures = [](int n) {
    return [n](const ScratchDir& dir) {
      for (int i = 0; i < n; ++i)
        smooth_tga(dir.file(std::string(1, static_cast<char>('a' + i)) + ".tga"),
                   static_cast<uint16_t>(30 + 8 * i), 20, false);
    };
  };
  const Case cases[] = {
      {"all to one target", pictures(12), "*.tga", "one.cmp", 11},
      {"a failing first file leaves the target to the next",
       [&](const ScratchDir& dir) {
         pictures(10)(dir);
         Bytes truncated = tga_file(2, 64, 48, 24);
         truncated.resize(60);
         write_file(dir.file("a.tga"), truncated);
       },
       "*.tga", "one.cmp", 8},
      {"pairs to one target", pictures(12), "?.tga", "x?.cmp", 11},
      {"targets that are sources", pictures(8), "*.tga", "*.tga", 8},
      {"a link to an earlier target",
       [&](const ScratchDir& dir) {
         pictures(10)(dir);
         ASSERT_EQ(::symlink("c.cmp", dir.file("h.cmp").c_str()), 0);
         ASSERT_EQ(::symlink("nowhere/at/all", dir.file("j.cmp").c_str()), 0);
       },
       "*.tga", "*.cmp", 1},
      {"a second name of an earlier target",
       [&](const ScratchDir& dir) {
         pictures(10)(dir);
         write_file(dir.file("b.cmp"), Bytes(5, 1));
         ASSERT_EQ(::link(dir.file("b.cmp").c_str(), dir.file("i.cmp").c_str()), 0);
       },
       "*.tga", "*.cmp", 1},
      {"one target under two spellings", pictures(10), "*.tga", "./sub/../one.cmp", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto make = [&](const ScratchDir& dir) {
      ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
      c.make(dir);
    };
    const Outcome one_job = run_in_fresh_directory(make, SQZ4_PATH, {c.source, c.target}, "1");
    EXPECT_EQ(count(one_job.output, "ERROR -43 COMPRESSING IMAGE FILE "), c.refused)
        << one_job.output;
    for (const char* jobs : {"2", "8", "64"})
      expect_same(one_job, run_in_fresh_directory(make, SQZ4_PATH, {c.source, c.target}, jobs),
                  jobs);
  }
}

// Each picture of a parallel walk gets the processors' share of one job, unless SQZ4_THREADS
// chooses the threads; with one job the environment's choice stands.
TEST(WalkJobs, PicturesOfParallelJobsShareTheProcessors) {
  {
    const ScopedEnv threads("SQZ4_THREADS", nullptr);
    EXPECT_FALSE(engine_for_jobs(1).has_value());
    const std::optional<EngineOptions> many = engine_for_jobs(kMaxWalkJobs);
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->threads, 1);
    const std::optional<EngineOptions> two = engine_for_jobs(2);
    ASSERT_TRUE(two.has_value());
    EXPECT_GE(two->threads, 1);
    EXPECT_LE(two->threads, engine_options_from_environment().threads);
  }
  const ScopedEnv threads("SQZ4_THREADS", "3");
  EXPECT_FALSE(engine_for_jobs(8).has_value());
}

TEST(WalkJobs, JobsComeFromTheEnvironmentWithinTheirBound) {
  const struct {
    const char* text;
    int jobs;  // 0: the processors available
  } cases[] = {{"1", 1}, {"7", 7}, {"100000", kMaxWalkJobs}, {"0", 0}, {"x", 0}, {"", 0}};
  int processors = 0;
  {
    const ScopedEnv jobs("SQZ4_JOBS", nullptr);
    processors = walk_jobs_from_environment();
  }
  EXPECT_GE(processors, 1);
  for (const auto& c : cases) {
    const ScopedEnv jobs("SQZ4_JOBS", c.text);
    EXPECT_EQ(walk_jobs_from_environment(), c.jobs ? c.jobs : processors) << c.text;
  }
}

// A signal that ends a walk of many jobs writing over linked targets (each written in a scratch
// file of TMP first, more of them at once than a handful) leaves no scratch file, and every
// target either whole or as it was.
TEST(WalkJobs, ASignalEndsEveryParallelJobWithoutAScratchFileLeft) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc";
  ScratchDir dir, tmp;
  constexpr int kFiles = 20;
  // Noise, which keeps each job at its picture long enough for all of them to overlap.
  Bytes noise = tga_file(2, 1400, 1000, 24);
  uint32_t state = 12345;
  for (size_t k = 18; k < noise.size(); ++k) {
    state = state * 1664525u + 1013904223u;
    noise[k] = static_cast<uint8_t>(state >> 24);
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::string("s") + char('a' + i);
    write_file(dir.file(name + ".tga"), noise);
    write_file(dir.file(name + ".cmp"), Bytes(7, 9));
    ASSERT_EQ(::link(dir.file(name + ".cmp").c_str(), dir.file(name + ".old").c_str()), 0);
  }
  const RunResult whole = run_program(SQZ4_PATH, {"sa.tga", "whole.cmp", "/JFIF"}, dir.path());
  ASSERT_EQ(whole.exit_status, 18);
  const Bytes first = read_file(dir.file("whole.cmp"));
  std::filesystem::remove(dir.file("whole.cmp"));

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0), ::dup2(null_fd, 1), ::dup2(null_fd, 2);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::setenv("SQZ4_JOBS", "16", 1);
    ::setenv("TMP", tmp.path().c_str(), 1);
    ::execl(SQZ4_PATH, SQZ4_PATH, "*.tga", "*.cmp", "/JFIF", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Waits until more jobs write their scratch files at once than the registry of the signal
  // handlers had slots before walks ran jobs side by side.
  size_t most = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false;
  while (most <= 8 && std::chrono::steady_clock::now() < end) {
    most = std::max(most, files_open_in(pid, tmp.path()));
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
  }
  if (!ended) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  if (most <= 8) GTEST_SKIP() << "the walk never had more than " << most << " jobs writing at once";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(list_files(tmp.path()).empty());
  for (const std::string& path : list_files(dir.path())) {
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_NE(name[0], '.') << name;
    if (name == "sa.cmp") {
      const Bytes now = read_file(path);
      EXPECT_TRUE(now == first || now == Bytes(7, 9));
    }
    if (name.ends_with(".cmp") && read_file(path) != Bytes(7, 9)) {
      const RunResult back = run_program(UNSQZ4_PATH, {path, dir.file("back.tga")});
      EXPECT_EQ(back.output.find("ERROR"), std::string::npos) << name << back.output;
    }
  }
}
