#include "imaging/platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Every part of every job runs once, on a worker the pool names, and run returns only when all
// have run; the parts run side by side (part 0 ends only once another thread has begun part 1);
// jobs follow one another quickly (threads still awake) and after every thread has gone to sleep.
TEST(WorkerPool, EveryPartRunsOnceOnANamedWorker) {
  for (int threads : {1, 2, 3, 8}) {
    platform::WorkerPool pool(threads);
    ASSERT_GE(pool.size(), 1);
    ASSERT_LE(pool.size(), threads);
    for (int round = 0; round < 60; ++round) {
      const int parts = round % 13;
      std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
      std::atomic<int> bad_worker{0};
      std::atomic<bool> second_begun{false};
      pool.run(parts, [&](int part, int worker) {
        if (worker < 0 || worker >= pool.size()) ++bad_worker;
        if (part == 1) {
          second_begun = true;
          second_begun.notify_all();
        }
        // While part 0 waits here, its thread takes no part: another one must take part 1.
        if (part == 0 && parts > 1 && pool.size() > 1) second_begun.wait(false);
        ++runs[static_cast<size_t>(part)];
      });
      for (int p = 0; p < parts; ++p) ASSERT_EQ(runs[static_cast<size_t>(p)].load(), 1) << p;
      ASSERT_EQ(bad_worker.load(), 0);
      if (round % 20 == 19)
        while (pool.asleep() < pool.size() - 1) std::this_thread::yield();
    }
  }
}

// One thread makes no thread: every part runs on the caller.
TEST(WorkerPool, OneThreadRunsEverythingOnTheCaller) {
  platform::WorkerPool pool(1);
  EXPECT_EQ(pool.size(), 1);
  const std::thread::id caller = std::this_thread::get_id();
  int elsewhere = 0;
  pool.run(7, [&](int, int worker) {
    if (std::this_thread::get_id() != caller || worker != 0) ++elsewhere;
  });
  EXPECT_EQ(elsewhere, 0);
}

// The caller's own task runs once, on the caller, while the pool's threads start on the parts
// (it sees a part begun before it ends); with one thread it runs before the parts.
TEST(WorkerPool, TheCallersTaskRunsWhileTheOthersTakeParts) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    platform::WorkerPool pool(threads);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> begun{0};
    int firsts = 0, parts_seen = -1;
    bool on_caller = false;
    std::vector<std::atomic<int>> runs(6);
    pool.run(
        6,
        [&](int part, int) {
          ++begun;
          begun.notify_all();
          ++runs[static_cast<size_t>(part)];
        },
        [&] {
          ++firsts;
          on_caller = std::this_thread::get_id() == caller;
          if (pool.size() > 1) begun.wait(0);
          parts_seen = begun.load();
        });
    EXPECT_EQ(firsts, 1);
    EXPECT_TRUE(on_caller);
    if (pool.size() > 1)
      EXPECT_GT(parts_seen, 0);
    else
      EXPECT_EQ(parts_seen, 0);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  }
}
