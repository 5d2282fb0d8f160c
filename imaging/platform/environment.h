// Numeric settings from the environment, and how much memory the engines may plan with: the
// environment variable SQZ4_FREE_KB makes the platform behave as if only that many kilobytes
// could be allocated; unset, allocations of the probed sizes succeed as far as the process's
// memory allows.
// State: none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace platform {

// The decimal value of an environment variable, or fallback when it is unset or not a number.
inline uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  return *end == '\0' ? v : fallback;
}

// True when a block of this many bytes could be allocated now.
inline bool can_allocate(size_t bytes) {
  const uint64_t limit_kb = env_number("SQZ4_FREE_KB", UINT64_MAX / 1024);
  if (bytes > limit_kb * 1024) return false;
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[bytes]);
  return block != nullptr;
}

}  // namespace platform
