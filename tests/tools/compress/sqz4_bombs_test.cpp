// sqz4 on small files that claim huge pictures: each is refused before its picture costs memory
// or disk. The run's peak memory (its largest resident set) and the largest temporary file it
// had open are measured while it runs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/sanitizer_build.h"

namespace {

constexpr uint64_t kLimit = 64u << 20;

struct Measured {
  int exit_status = -1;
  std::string output;
  uint64_t peak_memory = 0;     // bytes of the largest resident set
  uint64_t peak_temporary = 0;  // bytes of the largest file under tmp that it had open
};

// The largest file under tmp that process pid has open.
uint64_t largest_open_file(pid_t pid, const std::string& tmp) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return 0;
  uint64_t largest = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string fd = fds + "/" + e->d_name;
    char target[4096];
    const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, size_t(n)).rfind(tmp + "/", 0) != 0) continue;
    struct stat s;
    if (::stat(fd.c_str(), &s) == 0)
      largest = std::max<uint64_t>({largest, uint64_t(s.st_size), uint64_t(s.st_blocks) * 512});
  }
  ::closedir(dir);
  return largest;
}

// sqz4 with args in directory cwd, its temporary files in tmp.
Measured run_measured(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& tmp) {
  const std::string out = cwd + "/sqz4.out";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("TMP", tmp.c_str(), 1);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0), ::dup2(o, 1), ::dup2(o, 2);
    std::vector<char*> argv = {const_cast<char*>(SQZ4_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SQZ4_PATH, argv.data());
    ::_exit(127);
  }
  Measured m;
  if (pid < 0) return m;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    m.peak_temporary = std::max(m.peak_temporary, largest_open_file(pid, tmp));
    ::usleep(1000);
  }
  m.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m.peak_memory = uint64_t(usage.ru_maxrss) * 1024;
  const Bytes text = read_file(out);
  m.output.assign(text.begin(), text.end());
  return m;
}

void add(Bytes& b, std::initializer_list<int> bytes) {
  for (int v : bytes) b.push_back(uint8_t(v));
}

// An RLE8 BMP of 18,000 x 65,535 whose rows are all passed over by delta codes.
Bytes delta_bomb_bmp() {
  Bytes b(54, 0);
  b[0] = 'B', b[1] = 'M';
  le32(b, 10, 54 + 1024);
  le32(b, 14, 40);
  le32(b, 18, 18000);
  le32(b, 22, 65535);
  le16(b, 26, 1);
  le16(b, 28, 8);
  le32(b, 30, 1);  // RLE8
  for (int i = 0; i < 256; ++i) add(b, {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  for (int rows = 0; rows < 65535; rows += 255) add(b, {0, 2, 0, 255});
  add(b, {0, 1});
  le32(b, 2, uint32_t(b.size()));
  return b;
}

// A GIF of 30,000 x 30,000 with about 90 KB of image data.
Bytes huge_gif() {
  Bytes b;
  add(b, {'G', 'I', 'F', '8', '9', 'a'});
  add(b, {0x30, 0x75, 0x30, 0x75, 0xF7, 0, 0});  // 30,000 x 30,000, 256 colours
  for (int i = 0; i < 256; ++i) add(b, {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  add(b, {0x2C, 0, 0, 0, 0, 0x30, 0x75, 0x30, 0x75, 0, 2});  // codes of 3 bits and up
  for (int block = 0; block < 360; ++block) {
    b.push_back(255);
    for (int i = 0; i < 255; ++i) b.push_back(uint8_t(i * 37 + block));
  }
  add(b, {0, 0x3B});
  return b;
}

}  // namespace

TEST(Sqz4Bombs, SmallFilesClaimingHugePicturesAreRefusedBeforeTheyCostMemoryOrDisk) {
  struct Case {
    const char* name;
    Bytes file;
    int status;
  } cases[] = {
      {"bomb.bmp", delta_bomb_bmp(), -7},  // more pixels than its data could describe
      {"huge.gif", huge_gif(), -9},        // more pixels than its LZW data could decode to
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.file("tmp").c_str(), 0755), 0);
    write_file(dir.file(c.name), c.file);
    EXPECT_LT(c.file.size(), 100000u);
    for (const char* output : {"/ZP", "/JFIF"}) {
      SCOPED_TRACE(output);
      Measured m = run_measured({c.name, "out.cmp", output}, dir.path(), dir.file("tmp"));
      EXPECT_EQ(m.exit_status, 18) << m.output;
      EXPECT_NE(
          m.output.find("ERROR " + std::to_string(c.status) + " COMPRESSING IMAGE FILE " + c.name),
          std::string::npos)
          << m.output;
      EXPECT_FALSE(file_exists(dir.file("out.cmp")));
      if (!kSanitized) {
        EXPECT_LT(m.peak_memory, kLimit);
      }
      EXPECT_LT(m.peak_temporary, kLimit);
      std::printf("%s %s: peak memory %.1f MB, largest temporary file %.1f MB\n", c.name, output,
                  m.peak_memory / 1048576.0, m.peak_temporary / 1048576.0);
    }
  }
}
