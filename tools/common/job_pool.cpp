/*
 * Decides how many files a walk converts at once and how many threads each engine gets, and runs
 * the jobs. submit gives a job its ticket and queues it, serve takes jobs in that order and marks
 * the ticket in done_, and wait_for and done read the mark. One mutex guards queue_, done_ and
 * stopping_, and it is released while a job runs.
 */
#include "tools/common/job_pool.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "imaging/platform/processors.h"

namespace {

// A number from 1 on in the variable; 0 when it is unset, empty or not such a number.
long positive_number(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  // Text after the digits, as in "4x", gives 0 like an unset variable.
  return *end == '\0' && n >= 1 ? n : 0;
}

}  // namespace

int walk_jobs_from_environment() {
  const long n = positive_number("SQZ4_JOBS");
  return static_cast<int>(std::min<long>(n ? n : platform::usable_processors(), kMaxWalkJobs));
}

std::optional<EngineOptions> engine_for_jobs(int jobs) {
  EngineOptions options = engine_options_from_environment();
  // Without threads_by_picture SQZ4_THREADS chose them.
  if (jobs <= 1 || !options.threads_by_picture) return std::nullopt;
  // Eight processors and 3 jobs give 8 / 3 = 2 threads; 2 processors and 4 jobs give 0, raised to
  // 1.
  options.threads = std::clamp(platform::usable_processors() / jobs, 1, options.threads);
  return options;
}

JobPool::JobPool(int threads) {
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads_.empty()) own_services_.reset(new MemoryServices(MemoryServices::from_environment()));
}

JobPool::~JobPool() {
  {
    // Set under the lock, so that a thread about to wait cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t JobPool::submit(Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  const size_t ticket = done_.size();
  done_.push_back(0);
  if (threads_.empty()) {
    // The job runs unlocked, so it may itself call the pool, whose mutex is not recursive.
    lock.unlock();
    job(*own_services_);
    lock.lock();
    done_[ticket] = 1;
    return ticket;
  }
  queue_.emplace_back(ticket, std::move(job));
  lock.unlock();
  work_ready_.notify_one();
  return ticket;
}

void JobPool::wait_for(size_t ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A ticket not yet handed out counts as done, so waiting for it returns at once.
  job_done_.wait(lock, [&] { return ticket >= done_.size() || done_[ticket] != 0; });
}

bool JobPool::done(size_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ticket >= done_.size() || done_[ticket] != 0;
}

void JobPool::serve() {
  MemoryServices services = MemoryServices::from_environment();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left
    auto [ticket, job] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job(services);
    lock.lock();
    done_[ticket] = 1;
    // Waiters may want different tickets, so all are woken to check their own.
    job_done_.notify_all();
  }
}
