#include "imaging/platform/temp_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/base/allocate.h"
#include "imaging/platform/signals.h"

namespace platform {

namespace {

constexpr unsigned kNumbers = 1000000;  // "ZT" and up to six digits: at most 8 characters

constexpr size_t kCopyBuffer = 65536;

// Writes all n bytes to the descriptor, through interrupted and partial writes.
bool write_all(int fd, const uint8_t* bytes, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Copies from one descriptor to the other up to the first one's end.
bool copy_descriptor(int from, int to) {
  std::unique_ptr<uint8_t[]> buffer = try_make_unique<uint8_t[]>(kCopyBuffer);
  if (!buffer) {
    errno = ENOMEM;
    return false;
  }
  for (;;) {
    const ssize_t got = ::read(from, buffer.get(), kCopyBuffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!write_all(to, buffer.get(), static_cast<size_t>(got))) return false;
  }
}

}  // namespace

std::string temporary_directory() {
  const char* tmp = std::getenv("TMP");
  if (tmp && *tmp && is_directory(tmp)) {
    std::string dir = tmp;
    if (dir.back() != '/') dir.push_back('/');
    return dir;
  }
  return "./";
}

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

File spool_to_temporary_file(int fd, TemporaryFiles& files) {
  std::string name;
  File file = files.create(name);
  if (!file.is_open()) return File();
  if (!copy_descriptor(fd, file.fd()) || file.seek(0) != 0) return File();
  return file;
}

std::string descriptor_name(const File& file) {
  return "/proc/self/fd/" + std::to_string(file.fd());
}

bool copy_file_to(const std::string& path, int fd) {
  File file = File::open_read(path);
  return file.is_open() && copy_descriptor(file.fd(), fd);
}

ScratchDirectory::ScratchDirectory() {
  std::string name = temporary_directory() + ".ZTXXXXXX";
  NamingWindow window;  // system calls only: a handler waiting on it may hold any lock
  if (!::mkdtemp(name.data())) return;
  directory_ = name;
  file_ = name + "/out";
  file_slot_ = register_scratch_file(file_.c_str());
  directory_slot_ = register_scratch_file(directory_.c_str());
}

ScratchDirectory::~ScratchDirectory() {
  if (!made()) return;
  NamingWindow window;
  ::unlink(file_.c_str());
  ::rmdir(directory_.c_str());
  unregister_scratch_file(file_slot_);
  unregister_scratch_file(directory_slot_);
}

}  // namespace platform
