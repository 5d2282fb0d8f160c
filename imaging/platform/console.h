// Console, keyboard and clock services of this platform.
// State: program start time.
#pragma once

#include <cstdint>
#include <cstdio>

namespace platform {

// Sounds the bell: byte 7 on the stream (standard output, or standard error while standard
// output carries a picture).
void bell(std::FILE* stream = stdout);
// Milliseconds since the program started (signed 32-bit, as the run time's clock).
int32_t clock_ms();

// Keyboard access for the length of one wait: while it lives, a terminal on standard input
// delivers single key presses without echo; the terminal's mode is restored when it ends.
class KeyboardSession {
 public:
  KeyboardSession();
  ~KeyboardSession();
  KeyboardSession(const KeyboardSession&) = delete;
  KeyboardSession& operator=(const KeyboardSession&) = delete;

  // False when standard input is not a terminal or is at end of file: no key can ever come.
  bool usable() const { return usable_; }
  // Waits up to wait_ms for a key; true when one was pressed (it is consumed).
  bool key_pressed(int wait_ms);

 private:
  bool usable_ = false;
  bool restore_ = false;
  unsigned char saved_[64] = {};  // the terminal settings to restore
};

}  // namespace platform
