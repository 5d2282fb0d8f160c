// Numeric settings from the environment.
// State: none.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace platform {

// The decimal value of an environment variable, or fallback when it is unset or not a number.
inline uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  return *end == '\0' ? v : fallback;
}

}  // namespace platform
