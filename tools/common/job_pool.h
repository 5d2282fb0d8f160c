// The jobs of a walk that converts several files at once: how many there are (SQZ4_JOBS), the
// threads each picture's engine gets beside them, and the pool of threads that runs them.
//
// Each thread of the pool has memory services of its own, made from the environment as a
// program's main makes them, so that no two conversions share the emulated managers or the
// temporary file names' counter. A pool of no threads runs each job on the caller's thread as it
// is handed in. State: the pool's threads, its queue of jobs and the tickets of the jobs done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/codec/common/engine_options.h"
#include "imaging/platform/signals.h"
#include "imaging/store/memory_providers.h"

// The most jobs a walk runs at once: within this the signal handlers' registry of scratch files
// names every job's.
inline constexpr int kMaxWalkJobs = platform::kScratchSlots / 4;

// SQZ4_JOBS: a number from 1 on (capped at kMaxWalkJobs); unset, empty or not a number: the
// processors this process may run on.
int walk_jobs_from_environment();

// The engine options of each picture while jobs files are converted at once: none (as the
// environment sets them) with one job or where SQZ4_THREADS chooses the threads; else the
// environment's with at most the processors' share of one job, and at least one thread, within
// which each picture still gets the threads its size pays for.
std::optional<EngineOptions> engine_for_jobs(int jobs);

// One job: runs on a thread of the pool with that thread's memory services.
using Job = std::function<void(MemoryServices& services)>;

class JobPool {
 public:
  // Starts threads threads (none: the jobs run where they are handed in). Threads the system
  // does not give are done without.
  explicit JobPool(int threads);
  // Waits for the jobs handed in, then ends the threads.
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Hands in a job; its ticket (0, 1, 2, ... in the order of handing in).
  size_t submit(Job job);
  // Waits until the job of the ticket has run.
  void wait_for(size_t ticket);
  // True when the job of the ticket has run.
  bool done(size_t ticket);

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable work_ready_, job_done_;
  std::deque<std::pair<size_t, Job>> queue_;
  std::vector<char> done_;  // by ticket
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::unique_ptr<MemoryServices> own_services_;  // without threads, the caller's thread's
};
