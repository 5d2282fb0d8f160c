/*
 * Polls the keyboard with a limit of at most 50 ms per call until the deadline, a key or an
 * unusable keyboard ends the loop.
 */
#include "tools/common/timed_pause.h"

#include <algorithm>

#include "imaging/platform/console.h"

int timed_pause(int seconds) {
  int32_t deadline = platform::clock_ms() + 1000 * seconds;
  platform::KeyboardSession keyboard;
  bool key = false;
  for (;;) {
    int32_t now = platform::clock_ms();
    if (now >= deadline || key || !keyboard.usable()) return 1;
    key = keyboard.key_pressed(std::min<int32_t>(deadline - now, 50));
  }
}
