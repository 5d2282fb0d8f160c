// Targets written under a scratch name and put in place only on success.
//
// A TargetFile is the file that a writer fills for one target. It is made without a name in the
// target's directory where the filesystem allows (so that nothing of it is left, whatever ends
// the program), else under an exclusive scratch name there (a dot-file, which no walk lists,
// removed again by the signal handlers). commit() gives it the target's name, replacing an
// existing file only then, with the permissions a newly created file gets (0666 less the umask)
// or, replacing a file, that file's permissions. Without commit the scratch file goes away, and
// an existing target keeps its bytes.
// A target name that is a link has the file it names replaced; a device or a pipe (/dev/null, say)
// is written as it stands; a directory, or a file that could not be written, is no target.
// State: per target (file, scratch name, signal slot).
#pragma once

#include <string>

#include "imaging/platform/file.h"

namespace platform {

class TargetFile {
 public:
  TargetFile() = default;
  // A scratch file for the target; not open when none can be made in the target's directory, or
  // when the target is there and could not be written.
  static TargetFile create(const std::string& path);
  // The same under a scratch name, as create makes it where unnamed files are not possible.
  static TargetFile create_named(const std::string& path);

  TargetFile(TargetFile&& other) noexcept;
  TargetFile& operator=(TargetFile&& other) noexcept;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  ~TargetFile() { discard(); }

  bool is_open() const { return file_.is_open(); }
  File& file() { return file_; }

  // Puts the written file in place under the target's name and closes it; false when it cannot
  // (the scratch file is discarded then).
  [[nodiscard]] bool commit();
  // Removes the scratch file; nothing happens to the target.
  void discard();

 private:
  // What stands under the target's name, and the name of the file to replace.
  enum class Existing { nothing, regular, special, refused };
  static Existing look_at_target(const std::string& path, std::string& replaced);
  static TargetFile unnamed(const std::string& target);
  static TargetFile named(const std::string& target);
  [[nodiscard]] bool place_unnamed();
  [[nodiscard]] bool place_named();

  File file_;
  bool direct_ = false;  // a device or a pipe, written as it stands
  std::string target_;
  std::string scratch_;  // the scratch name, when the file has one
  int slot_ = -1;        // its registration with the signal handlers
};

}  // namespace platform
