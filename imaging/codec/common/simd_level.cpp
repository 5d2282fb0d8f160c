/*
 * Chooses the instruction-set level: the processor is probed first, and SQZ4_SIMD can only lower
 * the result. Text that matches no known spelling gives the processor's best level.
 */
#include "imaging/codec/common/simd_level.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

SimdLevel cpu_simd_level() {
#if defined(__x86_64__) && defined(SQZ4_X86_KERNELS)
  // __builtin_cpu_supports reads data that a startup constructor fills; this call makes it valid
  // even before constructors have run.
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
  // BMI1 and BMI2 are bits 3 and 8 of EBX in leaf 7, LZCNT is bit 5 of ECX in the extended leaf. A
  // leaf the processor does not offer counts as no support.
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
  // On a processor whose best is ssse3, "avx2" gives ssse3 and "sse2" gives sse2.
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
