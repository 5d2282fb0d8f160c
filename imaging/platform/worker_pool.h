// A fixed set of threads that run the parts of one job at a time: run(parts, job) calls
// job(part, worker) once for each part from 0 to parts - 1, on the calling thread (worker 0) and
// the pool's threads (workers 1 to size() - 1), each thread taking the next part left when it is
// done with one, and returns when every part is done. The calling thread may first do a task of
// its own (reading or writing the next band) while the others start on the parts. Between jobs the
// threads stay awake a moment, so that a caller who hands out jobs in quick succession (a band at a
// time) seldom waits for them to be woken, and then sleep. In: the number of threads (the calling
// thread counts as one). Out: the parts run; how many threads sleep. State: the threads, made at
// construction and joined at destruction, the job in progress and the count of sleeping threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
 public:
  using Job = std::function<void(int part, int worker)>;

  // threads - 1 threads are made (fewer when the system refuses more; none for 1).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads that run parts, the calling thread included.
  int size() const { return static_cast<int>(threads_.size()) + 1; }
  // Runs job(part, worker) for every part and waits for them all; the calling thread runs first
  // (when given) before it takes parts. Not reentrant.
  void run(int parts, const Job& job, const std::function<void()>& first = {});
  // The pool's threads asleep until the next job (at most size() - 1).
  int asleep() const { return asleep_.load(); }

 private:
  void work(int worker);
  void take_parts(std::unique_lock<std::mutex>& lock, int worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const Job* job_ = nullptr;
  int parts_ = 0, next_ = 0, unfinished_ = 0;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> asleep_{0};
};

}  // namespace platform
