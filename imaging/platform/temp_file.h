// Temporary files of this platform: unique names "ZT" and a number in the directory that the
// environment variable TMP names (else the current directory), created exclusively with mode
// 0600, so that an existing file is never truncated nor followed. The name is removed as soon as
// the file is open: the file lives on through its descriptor and vanishes with it.
//
// For the programs' standard input and output: a stream spooled into such a file, which readers
// open again by its descriptor's name; and a scratch directory (mode 0700, a dot-name) for one
// file that a writer puts in place under a name before it is copied out. The directory and its
// file are registered with the signal handlers and removed when the ScratchDirectory goes.
// State: the name counter (in MemoryServices).
#pragma once

#include <string>

#include "imaging/platform/file.h"

namespace platform {

// The names of one program's temporary files: numbers counted on from the process number.
class TemporaryFiles {
 public:
  TemporaryFiles();
  // Creates a new temporary file; the name it had goes into path. Not open on failure.
  File create(std::string& path);

 private:
  unsigned next_number_;
};

// The directory of the temporary files, ending in "/".
std::string temporary_directory();

// Everything the descriptor delivers up to its end, in a new temporary file positioned at its
// start. Not open when the file cannot be made, or a read or a write fails (errno tells why).
File spool_to_temporary_file(int fd, TemporaryFiles& files);

// A name under which an open file can be opened again, also when it has no name of its own.
std::string descriptor_name(const File& file);

// Copies the named file's bytes to the descriptor; false when a read or a write fails.
bool copy_file_to(const std::string& path, int fd);

class ScratchDirectory {
 public:
  // Makes the directory; made() is false when it cannot be made.
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool made() const { return !directory_.empty(); }
  // The name of the one file the directory is for (not yet created).
  const std::string& file_name() const { return file_; }

 private:
  std::string directory_;
  std::string file_;
  int file_slot_ = -1;
  int directory_slot_ = -1;
};

}  // namespace platform
