#include "imaging/platform/target_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "imaging/platform/signals.h"
#include "imaging/platform/temp_file.h"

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

// Bytes of the target's name that a scratch name keeps: with the dot and the ".XXXXXX" of the
// unique part a scratch name has at most 40 bytes, whatever the length of the target's.
constexpr size_t kScratchNameKeeps = 32;

// The mkstemp pattern of a scratch file for the target in directory: a dot-name (which no walk
// lists) that begins with the target's name, cut short at a character's first byte.
std::string scratch_pattern(const std::string& directory, const std::string& target) {
  std::string name = name_of(target);
  if (name.size() > kScratchNameKeeps) {
    size_t cut = kScratchNameKeeps;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return directory + "/." + name + ".XXXXXX";
}

// The directory of scratch files for a target whose own directory takes none: that of the
// temporary files when TMP names one, else /tmp (not the current directory, which may be the
// target's).
std::string elsewhere_directory() {
  const std::string tmp = temporary_directory();
  return tmp == "./" ? "/tmp" : tmp;
}

// Gives the file open as fd the extended attributes of the file at path, as far as they can be
// read there and set here (ACLs among them); others are passed over.
void copy_attributes(const std::string& path, int fd) {
  const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
  if (got <= 0) return;
  std::vector<char> value;
  for (size_t at = 0; at < static_cast<size_t>(got);) {
    const char* name = names.data() + at;
    at += std::char_traits<char>::length(name) + 1;
    const ssize_t n = ::getxattr(path.c_str(), name, nullptr, 0);
    if (n < 0) continue;
    value.resize(static_cast<size_t>(n));
    const ssize_t v = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (v >= 0) static_cast<void>(::fsetxattr(fd, name, value.data(), static_cast<size_t>(v), 0));
  }
}

// Writes the whole of the file open as from over the file at path, which keeps its inode and so
// its owner, group, mode, attributes and other links; false when it could not.
// A pipe (a named one, or standard output under its /dev name) just takes the bytes.
bool copy_over(int from, const std::string& path, bool pipe = false) {
  const off_t size = ::lseek(from, 0, SEEK_END);
  if (size < 0 || ::lseek(from, 0, SEEK_SET) != 0) return false;
  const int to = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (to < 0) return false;
  // Room for the whole picture first, where the filesystem can say: a full device fails the copy
  // before a byte of the target has changed.
  if (!pipe && size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    ::close(to);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
    if (!ok) break;
  }
  ok = ok && (pipe || ::ftruncate(to, size) == 0);
  return ::close(to) == 0 && ok;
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
  if (S_ISFIFO(info.st_mode)) return Existing::pipe;
  if (!S_ISREG(info.st_mode)) return Existing::special;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Existing::refused;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    replaced = real;
    ::free(real);
  }
  return info.st_nlink > 1 ? Existing::linked : Existing::regular;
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
    case Existing::pipe: {
      // Writers that go back to fill in a header cannot on a pipe: the picture is made in TMP
      // and goes down the pipe whole on commit, so a failure sends nothing.
      TargetFile t = unnamed_in(path, elsewhere_directory());
      t.pipe_ = true;
      return t;
    }
    case Existing::linked:
      return copied_over(replaced);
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
    case Existing::pipe:
      return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    case Existing::linked:
      return copied_over(replaced).is_open();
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
    case Existing::pipe:
    case Existing::linked:
      return create(path);
    default: {
      TargetFile t = named(replaced, directory_of(replaced));
      if (!t.is_open() && exists(replaced)) return copied_over(replaced);
      return t;
    }
  }
}

bool TargetFile::exists(const std::string& target) {
  struct stat info;
  return ::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TargetFile TargetFile::unnamed(const std::string& target) {
  TargetFile t = unnamed_in(target, directory_of(target));
  // A directory that takes no file of ours may still hold a target that can be written.
  if (!t.is_open() && exists(target)) return copied_over(target);
  return t;
}

TargetFile TargetFile::unnamed_in(const std::string& target, const std::string& directory) {
  TargetFile t;
  t.target_ = target;
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return named(target, directory);
  t.file_ = File(fd);
  return t;
}

TargetFile TargetFile::copied_over(const std::string& target) {
  TargetFile t = unnamed_in(target, elsewhere_directory());
  t.copy_over_ = true;
  return t;
}

TargetFile TargetFile::named(const std::string& target, const std::string& directory) {
  TargetFile t;
  t.target_ = target;
  t.scratch_ = scratch_pattern(directory, target);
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
    copy_over_ = other.copy_over_;
    pipe_ = other.pipe_;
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
  const std::string pattern = scratch_pattern(directory_of(target_), target_);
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

// The file replacing an existing target gets that one's owner and group where this process may
// give them, its permission, set-group-id and sticky bits, and its extended attributes; false when
// the owner or the group could not be kept (the target is then written over instead).
bool TargetFile::take_on(const struct stat& existing) {
  const bool owned = ::fchown(file_.fd(), existing.st_uid, existing.st_gid) == 0;
  struct stat now;
  const bool kept = owned || (::fstat(file_.fd(), &now) == 0 && now.st_uid == existing.st_uid &&
                              now.st_gid == existing.st_gid);
  if (!kept) return false;
  // After the change of owner, which clears the set-id bits.
  if (::fchmod(file_.fd(), existing.st_mode & 03777) != 0) return false;
  copy_attributes(target_, file_.fd());
  return true;
}

bool TargetFile::commit() {
  if (!file_.is_open()) return false;
  if (direct_) {
    file_.close();
    return true;
  }
  if (pipe_) {
    const bool sent = copy_over(file_.fd(), target_, true);
    discard();
    return sent;
  }
  struct stat existing;
  const bool replacing = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  bool placed = false;
  if (replacing && (copy_over_ || existing.st_nlink > 1 || !take_on(existing))) {
    placed = copy_over(file_.fd(), target_);
  } else {
    // A new file gets the permissions of a newly created one.
    placed = (replacing || ::fchmod(file_.fd(), creation_mode()) == 0) &&
             (scratch_.empty() ? place_unnamed() : place_named());
  }
  if (!placed) {
    discard();
    return false;
  }
  discard();  // the scratch file, when it has a name of its own (it took the target's otherwise)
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
