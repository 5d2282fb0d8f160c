#include "imaging/platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {
const auto program_start = std::chrono::steady_clock::now();
}

void bell(std::FILE* stream) {
  std::fputc(7, stream);
  std::fflush(stream);
}

int32_t clock_ms() {
  auto elapsed = std::chrono::steady_clock::now() - program_start;
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

static_assert(sizeof(termios) <= 64, "terminal settings buffer too small");

KeyboardSession::KeyboardSession() {
  if (!::isatty(STDIN_FILENO)) return;
  termios mode;
  if (::tcgetattr(STDIN_FILENO, &mode) != 0) return;
  std::memcpy(saved_, &mode, sizeof mode);
  termios raw = mode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // With both at 0 a read returns at once, so the waiting is left to poll.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  restore_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  usable_ = true;
}

KeyboardSession::~KeyboardSession() {
  if (restore_) {
    termios mode;
    std::memcpy(&mode, saved_, sizeof mode);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }
}

bool KeyboardSession::key_pressed(int wait_ms) {
  if (!usable_) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  // A negative wait becomes 0, because poll would take it as waiting for ever.
  if (::poll(&p, 1, wait_ms < 0 ? 0 : wait_ms) <= 0) return false;
  if (!(p.revents & POLLIN)) {
    usable_ = false;  // hang-up or error: no key will come
    return false;
  }
  unsigned char key;
  ssize_t got = ::read(STDIN_FILENO, &key, 1);
  if (got <= 0) {
    usable_ = false;  // end of file
    return false;
  }
  return true;
}

}  // namespace platform
