// The engine set-ups the engine benchmarks time: the scalar reference and the vector kernels on
// one thread, and the vector kernels on four threads and on the default (SQZ4_THREADS or the
// processors available).
#pragma once

#include <string>
#include <vector>

#include "imaging/codec/common/engine_options.h"

struct EngineConfig {
  std::string name;
  EngineOptions options;
};

inline std::vector<EngineConfig> engine_configs() {
  const SimdLevel best = cpu_simd_level();
  const EngineOptions defaults = engine_options_from_environment();
  return {{"scalar, 1 thread", {SimdLevel::scalar, 1}},
          {std::string(simd_level_name(best)) + ", 1 thread", {best, 1}},
          {std::string(simd_level_name(best)) + ", 4 threads", {best, 4}},
          {std::string(simd_level_name(defaults.simd)) + ", " + std::to_string(defaults.threads) +
               " threads (default)",
           defaults}};
}
