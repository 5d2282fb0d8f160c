#include "imaging/codec/common/engine_options.h"

#include <algorithm>
#include <cstdlib>

#include "imaging/platform/processors.h"

namespace {

// The pixels that keep one thread busy long enough to pay for its share of the meetings at every
// band; fewer than kLeastThreads of them for a picture, and one thread does it faster. The
// decoder's threads pay only from three: its entropy decoder takes a thread to itself.
constexpr uint64_t kPixelsPerThread = 1'250'000;
constexpr int kLeastEncodeThreads = 2, kLeastDecodeThreads = 3;

}  // namespace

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
