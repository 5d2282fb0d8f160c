#include "imaging/platform/temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "imaging/platform/signals.h"

namespace platform {

namespace {

constexpr unsigned kNumbers = 1000000;  // "ZT" and up to six digits: at most 8 characters

std::string temporary_directory() {
  const char* tmp = std::getenv("TMP");
  if (tmp && *tmp && is_directory(tmp)) {
    std::string dir = tmp;
    if (dir.back() != '/') dir.push_back('/');
    return dir;
  }
  return "./";
}

}  // namespace

TemporaryFiles::TemporaryFiles() : next_number_(static_cast<unsigned>(::getpid()) % kNumbers) {}

File TemporaryFiles::create(std::string& path) {
  std::string dir = temporary_directory();
  for (unsigned tries = 0; tries < kNumbers; ++tries) {
    unsigned number = next_number_;
    next_number_ = (next_number_ + 1) % kNumbers;
    std::string candidate = dir + "ZT" + std::to_string(number);
    File file;
    {
      // The name goes at once: the file lives on through its descriptor only, so that nothing of
      // it is left however the program ends.
      NamingWindow window;  // system calls only: a handler waiting on it may hold any lock
      file = File::create_exclusive(candidate);
      // A name that cannot be removed stays; the file is usable all the same.
      if (file.is_open()) static_cast<void>(remove_file(candidate));
    }
    if (file.is_open()) {
      path = candidate;
      return file;
    }
    if (errno != EEXIST) break;
  }
  path.clear();
  return File();
}

}  // namespace platform
