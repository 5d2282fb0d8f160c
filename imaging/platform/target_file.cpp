#include "imaging/platform/target_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "imaging/platform/signals.h"

namespace platform {

namespace {

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t creation_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Links an unnamed file's descriptor in under a name; false when the name exists or linking is
// not possible.
bool link_descriptor(int fd, const std::string& name) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

TargetFile TargetFile::create(const std::string& path) {
  TargetFile t;
  t.target_ = path;
  const std::string dir = directory_of(path);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return create_named(path);
  t.file_ = File(fd);
  return t;
}

TargetFile TargetFile::create_named(const std::string& path) {
  TargetFile t;
  t.target_ = path;
  std::string pattern = directory_of(path) + "/." + name_of(path) + ".XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return TargetFile();
  t.file_ = File(fd);
  t.scratch_ = std::move(pattern);
  t.slot_ = register_scratch_file(t.scratch_.c_str());
  return t;
}

TargetFile::TargetFile(TargetFile&& other) noexcept {
  *this = std::move(other);
}

TargetFile& TargetFile::operator=(TargetFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    target_ = std::move(other.target_);
    scratch_ = std::move(other.scratch_);
    // The registered name moved with the string's buffer only if the string owned it on the
    // heap; register the new address.
    unregister_scratch_file(other.slot_);
    other.slot_ = -1;
    other.scratch_.clear();
    slot_ = scratch_.empty() ? -1 : register_scratch_file(scratch_.c_str());
  }
  return *this;
}

bool TargetFile::commit() {
  if (!file_.is_open()) return false;
  const int fd = file_.fd();
  bool placed = false;
  if (scratch_.empty()) {
    placed = link_descriptor(fd, target_);
    if (!placed && errno == EEXIST) {
      // The target exists: link in beside it, then replace it in one step.
      std::string pattern = directory_of(target_) + "/." + name_of(target_) + ".XXXXXX";
      for (int tries = 0; tries < 100 && !placed; ++tries) {
        std::string name = pattern;
        int probe = ::mkstemp(name.data());  // reserves a unique name
        if (probe < 0) break;
        ::close(probe);
        ::unlink(name.c_str());
        if (!link_descriptor(fd, name)) continue;
        int slot = register_scratch_file(name.c_str());
        placed = ::rename(name.c_str(), target_.c_str()) == 0;
        if (!placed) ::unlink(name.c_str());
        unregister_scratch_file(slot);
        break;
      }
    }
  } else {
    placed = ::fchmod(fd, creation_mode()) == 0 && ::rename(scratch_.c_str(), target_.c_str()) == 0;
    if (placed) {
      unregister_scratch_file(slot_);
      slot_ = -1;
      scratch_.clear();
    }
  }
  if (!placed) {
    discard();
    return false;
  }
  file_.close();
  return true;
}

void TargetFile::discard() {
  file_.close();
  if (!scratch_.empty()) {
    ::unlink(scratch_.c_str());
    unregister_scratch_file(slot_);
    slot_ = -1;
    scratch_.clear();
  }
}

}  // namespace platform
