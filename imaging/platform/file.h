// File services of this platform: what the library asks of the operating system's files.
//
// A File owns one open descriptor and closes it when it goes out of scope. Reads and writes move
// as many bytes as the file allows (they retry interrupted and partial transfers), so a short
// count always means end of file or an error. Sizes and offsets are 64-bit.
// State: none (RAII File).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/base/status.h"

namespace platform {

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // Opens an existing file read-only.
  static File open_read(const std::string& path);
  // Opens an existing file for reading and writing.
  static File open_read_write(const std::string& path);
  // Creates or truncates a file, write-only (read_write: for reading too), permissions 0666
  // less the umask.
  static File create(const std::string& path, bool read_write = false);
  // A second descriptor of the same open file (sharing its position); not open when the system
  // refuses one.
  File duplicate() const;
  // Creates a new file exclusively (never truncates nor follows an existing name), mode 0600,
  // for reading and writing. Not open when the name exists or cannot be created.
  static File create_exclusive(const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Bytes read into buf (fewer than n only at end of file or on an error; 0 when not open).
  size_t read(void* buf, size_t n);
  // The bytes from offset on into the buffers in turn, without moving the position (so several
  // threads may read one file at once): the count read, fewer than the buffers hold only at end
  // of file or on an error.
  struct Piece {
    void* buf;
    size_t n;
  };
  size_t read_at(const Piece* pieces, int count, int64_t offset) const;
  // Bytes written (fewer than n on an error).
  size_t write(const void* buf, size_t n);
  // Moves to an absolute position; returns the new position, or -1.
  int64_t seek(int64_t offset);
  // Moves relative to the current position; returns the new position, or -1.
  int64_t seek_relative(int64_t delta);
  int64_t tell() const;
  // Length of the file in bytes, or -1.
  int64_t length() const;
  // Makes the file length bytes of zeros, its disk space reserved at once, so that a full disk
  // shows now; where the filesystem can reserve space no zeros are written. False on failure.
  [[nodiscard]] bool reserve_zeros(uint64_t length);
  void close();

 private:
  int fd_ = -1;
};

// Writes count bytes in pieces of at most 32,768 bytes; short_write when fewer went out. Where
// the file has a position the pieces of a long write end on its multiples of 32,768: pieces that
// cover whole pages spare the system zeroing the rest of each page it starts.
Status write_split(File& file, const void* buf, size_t count);

// Removes a file by name; true when it is gone.
[[nodiscard]] bool remove_file(const std::string& path);
// True when both names exist and are the same file (same device and inode).
bool same_file(const std::string& a, const std::string& b);
// True when the name is an existing directory.
bool is_directory(const std::string& path);

}  // namespace platform
