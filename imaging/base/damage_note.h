// What the readers and decoders say about damaged data of one file: where they pad, skip or bound
// something because the data is not as its format says, they note it here, and the program
// prints the first note as one warning line on standard error. Standard output and the status
// stay as they are.
// State: per file.
#pragma once

class DamageNote {
 public:
  // Notes what was wrong ("data ends early"); the first note of a file stands.
  void note(const char* what) {
    if (!what_) what_ = what;
  }
  const char* what() const { return what_; }
  bool any() const { return what_ != nullptr; }

 private:
  const char* what_ = nullptr;
};
