// How an engine runs: the instruction-set level of its kernels and the threads it may use. Neither
// changes a byte of what it writes. In: SQZ4_SIMD and SQZ4_THREADS, or the caller's choice. Out:
// the options. State: none (an engine reads them once when it starts).
#pragma once

#include "imaging/codec/common/simd_level.h"

// The most threads an engine uses: past this the serial parts (reading, writing, splicing) leave
// the others waiting.
inline constexpr int kMaxEngineThreads = 8;

struct EngineOptions {
  SimdLevel simd = SimdLevel::scalar;  // scalar: the reference code throughout
  int threads = 1;                     // 1: everything on the calling thread, no thread made
};

// SQZ4_SIMD as requested_simd_level() reads it; SQZ4_THREADS a number from 1 on (capped at
// kMaxEngineThreads), and when it is unset, empty or not a number the processors this process may
// run on, up to the cap.
EngineOptions engine_options_from_environment();
