// Targets written under a scratch name and put in place only on success.
//
// A TargetFile is the file that a writer fills for one target. It is made without a name in the
// target's directory where the filesystem allows (so that nothing of it is left, whatever ends
// the program), else under an exclusive scratch name there (a dot-file of at most 40 bytes, which
// no walk lists, removed again by the signal handlers). commit() gives it the target's name,
// replacing an existing file only then. A new target gets the permissions a newly created file
// gets (0666 less the umask); a file replaced passes on its owner and group (where this process
// may give them), its permission, set-group-id and sticky bits and its extended attributes.
// A target that has other links, whose owner or group could not be passed on, or whose directory
// takes no scratch file while the target itself can be written, is written over instead: the
// picture goes to a scratch file in TMP (else /tmp) first and is copied over the target only on
// commit, so that the file keeps its inode, its owner and its links.
// Without commit the scratch file goes away, and an existing target keeps its bytes.
// A target name that is a link has the file it names replaced; a device (/dev/null, say) is
// written as it stands; a pipe gets the whole picture from a scratch file in TMP on commit, and
// nothing on a failure; a directory, or a file that could not be written, is no target.
// State: per target (file, scratch name, signal slot).
#pragma once

#include <string>

#include "imaging/platform/file.h"

struct stat;

namespace platform {

class TargetFile {
 public:
  TargetFile() = default;
  // A scratch file for the target; not open when none can be made in the target's directory, or
  // when the target is there and could not be written.
  static TargetFile create(const std::string& path);
  // True when create would make a file for the target. A device or a pipe is not opened for
  // this, so that a reader at its other end sees one picture and no end of file before it.
  static bool can_create(const std::string& path);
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
  enum class Existing { nothing, regular, linked, special, pipe, refused };
  static Existing look_at_target(const std::string& path, std::string& replaced);
  static bool exists(const std::string& target);
  static TargetFile unnamed(const std::string& target);
  static TargetFile unnamed_in(const std::string& target, const std::string& directory);
  static TargetFile named(const std::string& target, const std::string& directory);
  static TargetFile copied_over(const std::string& target);
  [[nodiscard]] bool take_on(const struct stat& existing);
  [[nodiscard]] bool place_unnamed();
  [[nodiscard]] bool place_named();

  File file_;
  bool direct_ = false;     // a device or a pipe, written as it stands
  bool copy_over_ = false;  // a scratch file in TMP, copied over the target on commit
  bool pipe_ = false;       // a scratch file in TMP, sent down the pipe on commit
  std::string target_;
  std::string scratch_;  // the scratch name, when the file has one
  int slot_ = -1;        // its registration with the signal handlers
};

}  // namespace platform
