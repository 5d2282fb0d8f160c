// Temporary files of this platform: unique names "ZT" and a number in the directory that the
// environment variable TMP names (else the current directory), created exclusively with mode
// 0600, so that an existing file is never truncated nor followed. The name is removed as soon as
// the file is open: the file lives on through its descriptor and vanishes with it.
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

}  // namespace platform
