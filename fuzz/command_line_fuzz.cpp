// Both programs' argument handling: the fuzzer's bytes are split at zero bytes into arguments.
// The walk runs in an empty scratch directory, and the source and target cannot name other
// directories (a "/" is kept only at the start of an option), so nothing outside it is read or
// written.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/compress/compress_main.h"
#include "tools/decompress/decompress_main.h"

namespace {

// A 4 x 4 TGA and its ZUNT file: something for the walks to find and convert.
const uint8_t kTga[] = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x04, 0x00, 0x04, 0x00, 0x18, 0x00, 0x00, 0x01, 0x02, 0x03,
                        0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
                        0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                        0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24,
                        0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f};
const uint8_t kZunt[] = {0x5a, 0x55, 0x4e, 0x54, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00,
                         0x18, 0x00, 0x05, 0x00, 0xc7, 0x55, 0x7e, 0xbb, 0x69, 0x54,
                         0xaf, 0xf2, 0xc5, 0x02, 0xb5, 0x0a, 0x8d, 0x6b, 0x6b};

void put(const char* name, const uint8_t* bytes, size_t size) {
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
  }
}

char scratch[] = "/tmp/sqz4-fuzz-XXXXXX";

// "." and "..", which are not the walks' files (names such as "..a" are).
bool dot_entry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// At the end of the run: the scratch directory and what the last input left in it.
void remove_scratch() {
  if (::chdir("/tmp") != 0) return;
  if (DIR* d = ::opendir(scratch)) {
    const std::string at = std::string(scratch) + "/";
    while (const dirent* e = ::readdir(d))
      if (!dot_entry(e->d_name)) ::unlink((at + e->d_name).c_str());
    ::closedir(d);
  }
  ::rmdir(scratch);
}

bool prepare() {
  if (!::mkdtemp(scratch) || ::chdir(scratch) != 0) return false;
  std::atexit(remove_scratch);
  // The screens and report lines are not what is tested; a pause must not wait for a key.
  return std::freopen("/dev/null", "w", stdout) && std::freopen("/dev/null", "r", stdin);
}

// The directory as every run finds it: the two files and nothing else.
void reset_directory() {
  if (DIR* d = ::opendir(".")) {
    while (const dirent* e = ::readdir(d))
      if (!dot_entry(e->d_name)) ::unlink(e->d_name);
    ::closedir(d);
  }
  put("a.tga", kTga, sizeof kTga);
  put("a.cmp", kZunt, sizeof kZunt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = prepare();
  if (!ready || size == 0) return 0;
  reset_directory();
  std::vector<std::string> args = {data[0] & 1 ? "unsqz4" : "sqz4"};
  std::string current;
  for (size_t i = 1; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else if (c != '/' || (current.empty() && args.size() >= 3)) {
      // "/" only as the mark of an option: never in the source or target, which would name
      // another directory (a leading one the file system's root)
      current.push_back(c);
    }
  }
  args.push_back(current);
  if (args.size() > 8) args.resize(8);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());
  static_cast<void>(data[0] & 1 ? unsqz4_main(argc, argv.data()) : sqz4_main(argc, argv.data()));
  return 0;
}
