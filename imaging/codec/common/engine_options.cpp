#include "imaging/codec/common/engine_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "imaging/platform/processors.h"

namespace {

// The pixels that keep one thread busy long enough to pay for its share of the meetings at every
// band; fewer than kLeastThreads of them for a picture, and one thread does it faster. The
// decoder's threads pay only from three: its entropy decoder takes a thread to itself.
constexpr uint64_t kPixelsPerThread = 1'250'000;
constexpr int kLeastEncodeThreads = 2, kLeastDecodeThreads = 3;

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
  options.threads = std::min(platform::usable_processors(), kMaxEngineThreads);
  options.threads_by_picture = true;
  if (const char* text = std::getenv("SQZ4_THREADS"); text && *text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 1) {
      options.threads = static_cast<int>(std::min<long>(n, kMaxEngineThreads));
      options.threads_by_picture = false;
    }
  }
  return options;
}

EngineOptions options_for_picture(const EngineOptions& options, uint64_t pixels, EngineWork work) {
  EngineOptions o = options;
  if (!o.threads_by_picture || o.threads <= 1) return o;
  const uint64_t by_size = pixels / kPixelsPerThread;
  const int least = work == EngineWork::decode ? kLeastDecodeThreads : kLeastEncodeThreads;
  if (by_size < static_cast<uint64_t>(least)) {
    o.threads = 1;
    return o;
  }
  const int free = platform::idle_processors();
  o.threads = static_cast<int>(std::min<uint64_t>(by_size, static_cast<uint64_t>(o.threads)));
  o.threads = std::min(o.threads, free);
  if (o.threads < least) o.threads = 1;
  return o;
}
