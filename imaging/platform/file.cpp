/*
 * Wraps POSIX descriptor calls in the move-only File and adds a few helpers that work on paths.
 * The static openers go through open_with, so a failed open yields a File holding -1, which the
 * other methods test before they touch the system. read, write and the seeks share the
 * descriptor's position, whereas read_at carries its own offset. write_split builds on tell and
 * write.
 */
#include "imaging/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor held so far, which would otherwise leak when overwritten.
    close();
    fd_ = other.fd_;
    // Leaves the source empty, so its destructor cannot close the descriptor now owned here.
    other.fd_ = -1;
  }
  return *this;
}

static File open_with(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return File(fd);
}

File File::open_read(const std::string& path) {
  return open_with(path, O_RDONLY, 0);
}

File File::open_read_write(const std::string& path) {
  return open_with(path, O_RDWR, 0);
}

File File::duplicate() const {
  return File(fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

File File::create(const std::string& path, bool read_write) {
  return open_with(path, (read_write ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC, 0666);
}

File File::create_exclusive(const std::string& path) {
  return open_with(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

size_t File::read_at(const Piece* pieces, int count, int64_t offset) const {
  if (fd_ < 0) return 0;
  constexpr int kBatch = 64;  // buffers per call, well below IOV_MAX
  size_t done = 0;
  int i = 0;        // the first buffer not yet full
  size_t into = 0;  // the bytes it has
  // Each round rebuilds the vector from the first unfilled buffer, since preadv may stop anywhere.
  // With buffers of 10 and 20 bytes and 15 bytes got, the first is filled and i becomes 1 with
  // into 5; the next call asks for 15 bytes at offset + 15.
  while (i < count) {
    iovec v[kBatch];
    int k = 0;
    for (int j = i; j < count && k < kBatch; ++j, ++k) {
      const size_t skip = j == i ? into : 0;
      v[k].iov_base = static_cast<unsigned char*>(pieces[j].buf) + skip;
      v[k].iov_len = pieces[j].n - skip;
    }
    const ssize_t got =
        ::preadv(fd_, v, k, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
    for (size_t left = static_cast<size_t>(got); i < count && left > 0;) {
      const size_t rest = pieces[i].n - into;
      if (left < rest) {
        into += left;
        left = 0;
      } else {
        left -= rest;
        into = 0;
        ++i;
      }
    }
  }
  return done;
}

size_t File::read(void* buf, size_t n) {
  if (fd_ < 0) return 0;
  auto* p = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd_, p + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of file and a negative count an error; both end the loop, and the bytes already
    // read still count.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t File::write(const void* buf, size_t n) {
  if (fd_ < 0) return 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(fd_, p + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

int64_t File::seek(int64_t offset) {
  if (fd_ < 0 || offset < 0) return -1;
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
}

int64_t File::seek_relative(int64_t delta) {
  if (fd_ < 0) return -1;
  return ::lseek(fd_, static_cast<off_t>(delta), SEEK_CUR);
}

int64_t File::tell() const {
  if (fd_ < 0) return -1;
  return ::lseek(fd_, 0, SEEK_CUR);
}

int64_t File::length() const {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  return info.st_size;
}

bool File::reserve_zeros(uint64_t length) {
  if (fd_ < 0 || length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  // Dropping the old contents first matters because posix_fallocate keeps existing bytes, which
  // would then not be zeros.
  if (::ftruncate(fd_, 0) != 0) return false;
  // posix_fallocate rejects a zero length, so an empty file is finished here.
  if (length == 0) return true;
  // posix_fallocate writes the zeros itself where the filesystem cannot reserve.
  return ::posix_fallocate(fd_, 0, static_cast<off_t>(length)) == 0;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close harmless: the destructor runs after an explicit close, and the number
    // may by then belong to another file.
    fd_ = -1;
  }
}

Status write_split(File& file, const void* buf, size_t count) {
  constexpr size_t kPiece = 32768;
  const auto* p = static_cast<const uint8_t*>(buf);
  const int64_t at = count > kPiece ? file.tell() : -1;  // a pipe has none
  // The first piece only reaches the next multiple. At position 40000 the remainder is 7232, so it
  // takes 25536 bytes and ends at 65536; later pieces are full. Position 0 and -1 start with a
  // full piece.
  size_t piece = at > 0 ? kPiece - static_cast<size_t>(at % kPiece) : kPiece;
  while (count > 0) {
    const size_t n = std::min(count, piece);
    if (file.write(p, n) != n) return st::short_write;
    p += n;
    count -= n;
    piece = kPiece;
  }
  return st::ok;
}

bool remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // An inode number is unique only within its device, so both must agree.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace platform
