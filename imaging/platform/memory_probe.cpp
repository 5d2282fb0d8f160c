#include "imaging/platform/memory_probe.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace platform {

bool can_allocate(size_t bytes) {
  if (const char* text = std::getenv("SQZ4_FREE_KB"); text && *text) {
    char* end = nullptr;
    unsigned long long kb = std::strtoull(text, &end, 10);
    if (*end == '\0' && bytes > kb * 1024) return false;
  }
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[bytes]);
  return block != nullptr;
}

}  // namespace platform
