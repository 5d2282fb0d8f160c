/*
 * Decides by trial: the block is really requested, without throwing, and released again on return.
 */
#include "imaging/platform/memory_probe.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "imaging/platform/environment.h"

namespace platform {

bool can_allocate(size_t bytes) {
  // Dividing by 1024 keeps the default from wrapping when multiplied back.
  const uint64_t limit_kb = env_number("SQZ4_FREE_KB", UINT64_MAX / 1024);
  if (bytes > limit_kb * 1024) return false;
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[bytes]);
  return block != nullptr;
}

}  // namespace platform
