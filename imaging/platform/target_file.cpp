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
// The name through which an open file can be linked in.
std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool link_descriptor(const std::string& self, const std::string& name) {
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

TargetFile::Existing TargetFile::look_at_target(const std::string& path, std::string& replaced) {
  replaced = path;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return Existing::nothing;
  if (S_ISDIR(info.st_mode)) return Existing::refused;
  if (!S_ISREG(info.st_mode)) return Existing::special;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Existing::refused;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    replaced = real;
    ::free(real);
  }
  return Existing::regular;
}

TargetFile TargetFile::create(const std::string& path) {
  std::string replaced;
  switch (look_at_target(path, replaced)) {
    case Existing::refused:
      return TargetFile();
    case Existing::special: {
      TargetFile t;
      t.file_ = File::create(path);
      t.direct_ = true;
      return t;
    }
    default:
      return unnamed(replaced);
  }
}

bool TargetFile::can_create(const std::string& path) {
  std::string replaced;
  switch (look_at_target(path, replaced)) {
    case Existing::refused:
      return false;
    case Existing::special:
      return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    default:
      return unnamed(replaced).is_open();
  }
}

TargetFile TargetFile::create_named(const std::string& path) {
  std::string replaced;
  switch (look_at_target(path, replaced)) {
    case Existing::refused:
      return TargetFile();
    case Existing::special:
      return create(path);
    default:
      return named(replaced);
  }
}

TargetFile TargetFile::unnamed(const std::string& target) {
  TargetFile t;
  t.target_ = target;
  int fd = ::open(directory_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return named(target);
  t.file_ = File(fd);
  return t;
}

TargetFile TargetFile::named(const std::string& target) {
  TargetFile t;
  t.target_ = target;
  t.scratch_ = directory_of(target) + "/." + name_of(target) + ".XXXXXX";
  int fd;
  {
    NamingWindow window;  // system calls only: a handler waiting on it may hold any lock
    fd = ::mkostemp(t.scratch_.data(), O_CLOEXEC);
    if (fd >= 0) t.slot_ = register_scratch_file(t.scratch_.c_str());
  }
  if (fd < 0) {
    t.scratch_.clear();  // no file of that name is ours
    return TargetFile();
  }
  t.file_ = File(fd);
  return t;
}

TargetFile::TargetFile(TargetFile&& other) noexcept {
  *this = std::move(other);
}

TargetFile& TargetFile::operator=(TargetFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    direct_ = other.direct_;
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

// Links an unnamed file in under the target's name, replacing an existing target in one step
// through a link beside it.
bool TargetFile::place_unnamed() {
  const std::string self = descriptor_path(file_.fd());
  if (link_descriptor(self, target_)) return true;
  if (errno != EEXIST) return false;
  const std::string pattern = directory_of(target_) + "/." + name_of(target_) + ".XXXXXX";
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = pattern;
    int slot = -1;
    bool linked = false;
    {
      NamingWindow window;  // system calls only: a handler waiting on it may hold any lock
      const int probe = ::mkstemp(name.data());  // reserves a unique name
      if (probe < 0) return false;
      ::close(probe);
      ::unlink(name.c_str());
      linked = link_descriptor(self, name);
      if (linked) slot = register_scratch_file(name.c_str());
    }
    if (!linked) continue;
    const bool placed = ::rename(name.c_str(), target_.c_str()) == 0;
    if (!placed) ::unlink(name.c_str());
    unregister_scratch_file(slot);
    return placed;
  }
  return false;
}

bool TargetFile::place_named() {
  if (::rename(scratch_.c_str(), target_.c_str()) != 0) return false;
  unregister_scratch_file(slot_);
  slot_ = -1;
  scratch_.clear();
  return true;
}

bool TargetFile::commit() {
  if (!file_.is_open()) return false;
  if (direct_) {
    file_.close();
    return true;
  }
  // The file gets the permissions of the one it replaces, as writing over that one would have
  // kept them, or else those of a newly created file.
  struct stat existing;
  const bool replacing = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const mode_t mode = replacing ? (existing.st_mode & 0777) : creation_mode();
  const bool placed =
      ::fchmod(file_.fd(), mode) == 0 && (scratch_.empty() ? place_unnamed() : place_named());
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
