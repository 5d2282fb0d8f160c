#include "imaging/platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Every part of every job runs once, on a worker the pool names, and run returns only when all
// have run; jobs follow one another quickly (threads still awake) and after a pause (asleep).
TEST(WorkerPool, EveryPartRunsOnceOnANamedWorker) {
  for (int threads : {1, 2, 3, 8}) {
    platform::WorkerPool pool(threads);
    ASSERT_GE(pool.size(), 1);
    ASSERT_LE(pool.size(), threads);
    for (int round = 0; round < 60; ++round) {
      const int parts = round % 13;
      std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
      std::atomic<int> bad_worker{0};
      pool.run(parts, [&](int part, int worker) {
        if (worker < 0 || worker >= pool.size()) ++bad_worker;
        if (part % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++runs[static_cast<size_t>(part)];
      });
      for (int p = 0; p < parts; ++p) ASSERT_EQ(runs[static_cast<size_t>(p)].load(), 1) << p;
      ASSERT_EQ(bad_worker.load(), 0);
      if (round % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
