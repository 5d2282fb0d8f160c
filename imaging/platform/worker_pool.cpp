#include "imaging/platform/worker_pool.h"

#include <chrono>
#include <system_error>

namespace platform {

namespace {

// How long a thread stays awake for the next job before it sleeps: about the time a band takes
// to read, short enough to leave the processors to others when the jobs stop.
constexpr auto kAwake = std::chrono::microseconds(50);

// A short wait that leaves the processor's resources to the other thread of its core.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
  for (int i = 1; i < threads; ++i) {
    try {
      threads_.emplace_back([this, i] { work(i); });
    } catch (const std::system_error&) {
      break;  // the threads made so far do the work
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::run(int parts, const Job& job, const std::function<void()>& first) {
  if (threads_.empty() || parts <= 1) {
    if (first) first();
    for (int i = 0; i < parts; ++i) job(i, 0);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  job_ = &job;
  parts_ = parts;
  next_ = 0;
  unfinished_ = parts;
  generation_.fetch_add(1, std::memory_order_release);
  wake_.notify_all();
  if (first) {
    lock.unlock();
    first();
    lock.lock();
  }
  take_parts(lock, 0);
  done_.wait(lock, [this] { return unfinished_ == 0; });
  job_ = nullptr;
  parts_ = next_ = 0;
}

void WorkerPool::take_parts(std::unique_lock<std::mutex>& lock, int worker) {
  while (next_ < parts_) {
    const int part = next_++;
    const Job& job = *job_;
    lock.unlock();
    job(part, worker);
    lock.lock();
    if (--unfinished_ == 0) done_.notify_all();
  }
}

void WorkerPool::work(int worker) {
  // The generation at construction: a thread that starts late still takes parts of a job handed
  // out before it ran.
  uint64_t seen = 0;
  for (;;) {
    // Awake a moment, then asleep until the next job or the end.
    const auto until = std::chrono::steady_clock::now() + kAwake;
    while (generation_.load(std::memory_order_acquire) == seen && !stopping_ &&
           std::chrono::steady_clock::now() < until)
      for (int i = 0; i < 16; ++i) relax();
    std::unique_lock<std::mutex> lock(mutex_);
    ++asleep_;
    wake_.wait(lock, [&] { return stopping_ || generation_.load() != seen; });
    --asleep_;
    if (stopping_) return;
    seen = generation_.load();
    take_parts(lock, worker);
  }
}

}  // namespace platform
