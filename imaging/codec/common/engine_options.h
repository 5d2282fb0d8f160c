// How an engine runs: the instruction-set level of its kernels and the threads it may use. Neither
// changes a byte of what it writes. The levels: which one the processor runs (its feature flags),
// and which one the environment variable SQZ4_SIMD asks for. In: the processor's feature flags,
// SQZ4_SIMD and SQZ4_THREADS, or the caller's choice; for each picture its size and the
// processors free then. Out: a level, the options. State: none (nothing is cached; an engine
// reads them once when it starts a picture).
#pragma once

#include <cstdint>

// Ordered: each level includes the ones before it.
enum class SimdLevel : uint8_t { scalar, sse2, ssse3, avx2 };

inline constexpr SimdLevel kSimdLevels[] = {SimdLevel::scalar, SimdLevel::sse2, SimdLevel::ssse3,
                                            SimdLevel::avx2};

// The highest level that this build has kernels for and this processor (and its operating system)
// runs; scalar off x86-64.
SimdLevel cpu_simd_level();

// The level SQZ4_SIMD asks for, capped at cpu_simd_level(): unset, empty or 1 gives the highest,
// 0 (or "scalar") the scalar reference code, "sse2", "ssse3" or "avx2" that level at most.
SimdLevel requested_simd_level();

// Whether the processor has the bit manipulation instructions of BMI1, BMI2 and LZCNT, which the
// Huffman coders use at the AVX2 level (variable shifts without flags, leading zeros counted).
bool cpu_has_bit_manipulation();

// The level's name as SQZ4_SIMD spells it.
const char* simd_level_name(SimdLevel level);

// The most threads an engine uses: past this the serial parts (reading, writing, splicing) leave
// the others waiting.
inline constexpr int kMaxEngineThreads = 8;

struct EngineOptions {
  SimdLevel simd = SimdLevel::scalar;  // scalar: the reference code throughout
  int threads = 1;                     // 1: everything on the calling thread, no thread made
  // threads is the most a picture may use: each picture gets as many as its size pays for and
  // the processors free when it starts allow.
  bool threads_by_picture = false;
};

// SQZ4_SIMD as requested_simd_level() reads it; SQZ4_THREADS a number from 1 on (capped at
// kMaxEngineThreads), and when it is unset, empty or not a number the processors this process may
// run on, up to the cap, chosen again for each picture.
EngineOptions engine_options_from_environment();

// What the engines do with threads, for the choice of how many a picture gets.
enum class EngineWork {
  encode,  // the threads code stripes of each band side by side
  decode,  // one thread entropy-decodes while the others transform and convert
};
// The options for a picture of the given pixels: as given, or with threads_by_picture the
// threads that pay for its size, at most the given ones and the processors free now; 1 for a
// picture too small for threads to win back what starting and meeting them costs.
EngineOptions options_for_picture(const EngineOptions& options, uint64_t pixels, EngineWork work);
