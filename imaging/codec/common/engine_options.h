// How an engine runs: the instruction-set level of its kernels and the threads it may use. Neither
// changes a byte of what it writes. In: SQZ4_SIMD and SQZ4_THREADS, or the caller's choice; for
// each picture its size and the processors free then. Out: the options. State: none (an engine
// reads them once when it starts a picture).
#pragma once

#include <cstdint>

#include "imaging/codec/common/simd_level.h"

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
