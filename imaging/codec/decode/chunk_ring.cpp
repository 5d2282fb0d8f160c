/*
 * Passes chunks from one producer to several consumers through a fixed ring, using running
 * counters reduced modulo the slot count. begin_put() reserves a slot by its busy mark, end_put()
 * publishes it through produced_, take() claims it through taken_, and release() clears the mark.
 * A record of another kind than MCUs halts take() until end_of_band() removes it. Both sides spin
 * briefly, then sleep, and stop() ends either wait.
 */
#include "imaging/codec/decode/chunk_ring.h"

#include <chrono>

#include "imaging/base/allocate.h"

namespace {

// How long a side stays awake for the other before it sleeps: about a chunk's decoding.
constexpr auto kAwake = std::chrono::microseconds(40);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

Status ChunkRing::allocate(int slots, int blocks, int mcus) {
  const size_t per_slot = static_cast<size_t>(blocks) * mcus;
  count_ = static_cast<size_t>(slots);
  coefficients_ = try_make_unique<int16_t[]>(per_slot * 64 * count_);
  busy_ = try_make_unique<std::atomic<uint8_t>[]>(count_);
  kinds_ = try_make_unique<std::atomic<ChunkKind>[]>(count_);
  if (!coefficients_ || !busy_ || !kinds_) return st::no_memory;
  slots_.assign(count_, Chunk{});
  for (size_t i = 0; i < count_; ++i) {
    busy_[i].store(0);
    kinds_[i].store(ChunkKind::mcus);
    // With 6 blocks and 8 MCUs a slot holds 6 * 8 * 64 = 3072 coefficients, so slot 2 starts at
    // 6144.
    slots_[i].coefficients = coefficients_.get() + per_slot * 64 * i;
  }
  produced_.store(0);
  taken_.store(0);
  stopped_.store(false);
  return st::ok;
}

template <class Ready>
void ChunkRing::wait_for(std::condition_variable& cv, std::atomic<int>& sleepers, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kAwake;
  while (!ready())
    if (std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < 16; ++i) relax();
    } else {
      std::unique_lock<std::mutex> lock(mutex_);
      // Counted before cv.wait tests ready(), so a waker either sees this sleeper or has already
      // made the condition true.
      ++sleepers;
      cv.wait(lock, ready);
      --sleepers;
      return;
    }
}

// The empty lock section lets a sleeper that has just tested its condition enter the wait before
// the notification, which it would otherwise miss.
void ChunkRing::wake(std::condition_variable& cv, std::atomic<int>& sleepers, bool all) {
  if (sleepers.load() == 0) return;
  { std::lock_guard<std::mutex> lock(mutex_); }
  if (all)
    cv.notify_all();
  else
    cv.notify_one();
}

Chunk* ChunkRing::begin_put() {
  const size_t slot = produced_.load(std::memory_order_relaxed) % count_;
  wait_for(freed_cv_, producer_asleep_, [&] { return stopped_.load() || !busy_[slot].load(); });
  if (stopped_.load()) return nullptr;
  busy_[slot].store(1, std::memory_order_relaxed);
  return &slots_[slot];
}

void ChunkRing::end_put() {
  const size_t slot = produced_.load(std::memory_order_relaxed) % count_;
  kinds_[slot].store(slots_[slot].kind, std::memory_order_relaxed);
  produced_.fetch_add(1);
  // A chunk for one consumer; the end of a band for every one.
  wake(produced_cv_, consumers_asleep_, slots_[slot].kind != ChunkKind::mcus);
}

Chunk* ChunkRing::take(uint64_t& number) {
  for (;;) {
    uint64_t t = taken_.load();
    wait_for(produced_cv_, consumers_asleep_,
             [&] { return stopped_.load() || (t = taken_.load()) < produced_.load(); });
    if (stopped_.load()) return nullptr;
    // A look at the kind before the claim (the slot may be a later chunk's by now, which the
    // claim then finds out); the band's end stays for end_of_band.
    if (kinds_[t % count_].load(std::memory_order_relaxed) != ChunkKind::mcus) return nullptr;
    // The claim compares full numbers, not slots, so a stale one fails even after a refill: with 4
    // slots, chunks 2 and 6 share slot 2.
    if (taken_.compare_exchange_weak(t, t + 1)) {
      number = t;
      return &slots_[t % count_];
    }
  }
}

void ChunkRing::release(uint64_t number) {
  busy_[number % count_].store(0);
  wake(freed_cv_, producer_asleep_, false);
}

Chunk ChunkRing::end_of_band() {
  uint64_t t = 0;
  wait_for(produced_cv_, consumers_asleep_,
           [&] { return stopped_.load() || (t = taken_.load()) < produced_.load(); });
  if (stopped_.load()) {
    Chunk c;
    c.kind = ChunkKind::failure;
    c.status = st::failed;
    return c;
  }
  const Chunk c = slots_[t % count_];
  // taken_ moves on before the slot is freed; otherwise the producer could refill it and a
  // consumer claim the new chunk under the old number.
  taken_.store(t + 1);
  release(t);
  return c;
}

void ChunkRing::stop() {
  stopped_.store(true);
  { std::lock_guard<std::mutex> lock(mutex_); }
  produced_cv_.notify_all();
  freed_cv_.notify_all();
}
