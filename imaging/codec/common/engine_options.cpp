/*
 * Builds an engine's options: the level comes from requested_simd_level(), and the thread count
 * starts as the processor count, which only a well-formed number in SQZ4_THREADS replaces.
 */
#include "imaging/codec/common/engine_options.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// The processors this process may run on (its affinity mask where the system has one).
int available_processors() {
  int n = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#endif
  // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1.
  return std::clamp(n, 1, kMaxEngineThreads);
}

}  // namespace

EngineOptions engine_options_from_environment() {
  EngineOptions options;
  options.simd = requested_simd_level();
  options.threads = available_processors();
  if (const char* text = std::getenv("SQZ4_THREADS"); text && *text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // The whole text must be a number: "4x" and "0" leave the processor count standing, "64" gives
    // 8.
    if (*end == '\0' && n >= 1)
      options.threads = static_cast<int>(std::min<long>(n, kMaxEngineThreads));
  }
  return options;
}
