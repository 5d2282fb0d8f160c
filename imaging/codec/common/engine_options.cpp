#include "imaging/codec/common/engine_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// The processors this process may run on (its affinity mask where the system has one).
int available_processors() {
  int n = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#endif
  return std::clamp(n, 1, kMaxEngineThreads);
}

}  // namespace

SimdLevel cpu_simd_level() {
#if defined(__x86_64__) && defined(SQZ4_X86_KERNELS)
  __builtin_cpu_init();
  // libgcc and compiler-rt report AVX2 only when the operating system saves the YMM registers.
  if (__builtin_cpu_supports("avx2")) return SimdLevel::avx2;
  if (__builtin_cpu_supports("ssse3")) return SimdLevel::ssse3;
  return SimdLevel::sse2;  // part of every x86-64 processor
#else
  return SimdLevel::scalar;
#endif
}

bool cpu_has_bit_manipulation() {
#if defined(__x86_64__) && defined(SQZ4_X86_KERNELS)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool bmi1 = (b >> 3) & 1, bmi2 = (b >> 8) & 1;
  if (!__get_cpuid(0x80000001u, &a, &b, &c, &d)) return false;
  const bool lzcnt = (c >> 5) & 1;
  return bmi1 && bmi2 && lzcnt;
#else
  return false;
#endif
}

SimdLevel requested_simd_level() {
  const SimdLevel best = cpu_simd_level();
  const char* text = std::getenv("SQZ4_SIMD");
  if (!text || !*text || std::strcmp(text, "1") == 0) return best;
  for (SimdLevel level : kSimdLevels)
    if (std::strcmp(text, simd_level_name(level)) == 0) return level < best ? level : best;
  if (std::strcmp(text, "0") == 0) return SimdLevel::scalar;
  return best;
}

const char* simd_level_name(SimdLevel level) {
  switch (level) {
    case SimdLevel::scalar:
      return "scalar";
    case SimdLevel::sse2:
      return "sse2";
    case SimdLevel::ssse3:
      return "ssse3";
    case SimdLevel::avx2:
      return "avx2";
  }
  return "scalar";
}

EngineOptions engine_options_from_environment() {
  EngineOptions options;
  options.simd = requested_simd_level();
  options.threads = available_processors();
  if (const char* text = std::getenv("SQZ4_THREADS"); text && *text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 1)
      options.threads = static_cast<int>(std::min<long>(n, kMaxEngineThreads));
  }
  return options;
}
