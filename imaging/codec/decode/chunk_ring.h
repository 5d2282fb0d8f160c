// The decoded chunks between the decoder's entropy-decoding thread and the threads that transform
// and convert them: a ring of slots, each the quantised coefficients of up to a batch of MCUs of
// one segment (zeros where nothing was written) and where they go in their band, or the record
// that ends a band, or a failure, or the end of a first band stopped at damage.
// In: chunks from the one producer, in order. Out: the chunks to the consumers in that order;
// each slot is free again once its consumer releases it (its coefficients cleared). State: the
// slots, the counters and each slot's busy mark (atomic: a chunk is handed over by the release of
// its count or mark and the acquire of the other side), and the sleepers' mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/base/status.h"

enum class ChunkKind : uint8_t { mcus, band_end, failure, damage_stop };

struct Chunk {
  ChunkKind kind = ChunkKind::mcus;
  uint32_t row = 0;                 // the segment's first row in the band
  int row_count = 0;                // its rows inside the image and the band
  uint32_t x = 0;                   // the first MCU's column in the image
  uint32_t band_x = 0;              // and in the band
  int mcus = 0;                     // MCUs decoded
  uint32_t left_as_was = 0;         // columns after them that the band keeps (a row passed over)
  bool last_band = false;           // band_end: the image is complete with this band
  Status status = st::ok;           // failure: what stopped the decoding
  const char* damage = nullptr;     // the records: the damage met since the start
  int16_t* coefficients = nullptr;  // mcus x blocks per MCU x 64, natural order
};

class ChunkRing {
 public:
  // slots slots of mcus MCUs of blocks blocks each, zeroed; empty and running.
  Status allocate(int slots, int blocks, int mcus);
  // Producer: the next slot to fill, once it is free; nullptr when stopped.
  Chunk* begin_put();
  // Publishes the slot begin_put gave.
  void end_put();
  // Consumer: the next chunk of MCUs, once it is there, and its number for release(); nullptr
  // when the next record ends the band (it stays for end_of_band) or the ring is stopped.
  Chunk* take(uint64_t& number);
  void release(uint64_t number);
  // The record that ends the band, once every chunk before it is taken: taken and freed.
  Chunk end_of_band();
  // Wakes everyone: begin_put and take give nullptr from now on.
  void stop();

 private:
  // Waits until ready() holds: a few microseconds awake, then asleep on cv until woken.
  template <class Ready>
  void wait_for(std::condition_variable& cv, std::atomic<int>& sleepers, Ready ready);
  void wake(std::condition_variable& cv, std::atomic<int>& sleepers, bool all);

  std::mutex mutex_;
  std::condition_variable produced_cv_, freed_cv_;
  std::atomic<int> consumers_asleep_{0}, producer_asleep_{0};
  std::vector<Chunk> slots_;
  std::unique_ptr<std::atomic<uint8_t>[]> busy_;
  std::unique_ptr<std::atomic<ChunkKind>[]> kinds_;  // each slot's kind, for a look before a claim
  std::unique_ptr<int16_t[]> coefficients_;
  size_t count_ = 0;
  std::atomic<uint64_t> produced_{0}, taken_{0};
  std::atomic<bool> stopped_{false};
};
