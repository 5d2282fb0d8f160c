#include "imaging/platform/processors.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

namespace platform {

int usable_processors() {
  int n = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#endif
  return std::max(n, 1);
}

// The fourth field of /proc/loadavg counts the threads ready to run at this moment, the reader
// among them.
int idle_processors() {
  const int usable = usable_processors();
#if defined(__linux__)
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    double a, b, c;
    int running = 0, total = 0;
    const int got = std::fscanf(f, "%lf %lf %lf %d/%d", &a, &b, &c, &running, &total);
    std::fclose(f);
    if (got == 5) {
      const int online = std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
      return std::clamp(online - (running - 1), 1, usable);
    }
  }
#endif
  return usable;
}

}  // namespace platform
