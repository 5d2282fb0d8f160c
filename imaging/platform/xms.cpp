#include "imaging/platform/xms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/platform/environment.h"

namespace platform::xms {

namespace {

constexpr uint32_t kMaxCapacityKb = 1048576;
constexpr size_t kMaxHandles = 255;

struct Block {
  std::unique_ptr<uint8_t[]> memory;
  uint64_t size = 0;
};

struct DriverState {
  bool configured = false;
  uint64_t capacity = 0;  // bytes
  uint64_t allocated = 0;
  std::vector<Block> blocks = std::vector<Block>(1);  // handle 0 is conventional memory
  uint64_t moves = 0;
  uint32_t last_length = 0;
};

DriverState state;

DriverState& driver() {
  if (!state.configured) configure_from_environment();
  return state;
}

Block* find(uint16_t handle) {
  DriverState& d = driver();
  if (handle == 0 || handle >= d.blocks.size() || !d.blocks[handle].memory) return nullptr;
  return &d.blocks[handle];
}

int allocate(uint32_t kilobytes, uint16_t& handle, uint8_t& error) {
  DriverState& d = driver();
  uint64_t bytes = uint64_t{kilobytes} * 1024;
  if (bytes > d.capacity - d.allocated) {
    error = kAllMemoryAllocated;
    return 0;
  }
  size_t slot = 1;
  while (slot < d.blocks.size() && d.blocks[slot].memory) ++slot;
  if (slot > kMaxHandles) {
    error = kNoHandles;
    return 0;
  }
  if (slot == d.blocks.size()) d.blocks.emplace_back();
  Block& b = d.blocks[slot];
  b.memory.reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]());
  if (!b.memory) {
    error = kAllMemoryAllocated;
    return 0;
  }
  b.size = bytes;
  d.allocated += bytes;
  handle = static_cast<uint16_t>(slot);
  return 1;
}

int free_block(uint16_t handle, uint8_t& error) {
  Block* b = find(handle);
  if (!b) {
    error = kBadHandle;
    return 0;
  }
  driver().allocated -= b->size;
  b->memory.reset();
  b->size = 0;
  return 1;
}

// The address of length bytes at (handle, offset), or none when they lie outside the block.
uint8_t* locate(uint16_t handle, uint64_t offset, uint32_t length, bool& bad_handle) {
  bad_handle = false;
  if (handle == 0) return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(offset));
  Block* b = find(handle);
  if (!b) {
    bad_handle = true;
    return nullptr;
  }
  if (offset > b->size || length > b->size - offset) return nullptr;
  return b->memory.get() + offset;
}

int move(const MoveDescriptor& m, uint8_t& error) {
  DriverState& d = driver();
  ++d.moves;
  d.last_length = m.length;
  if (m.length & 1) {
    error = kBadLength;
    return 0;
  }
  bool bad_handle;
  const uint8_t* from = locate(m.source_handle, m.source_offset, m.length, bad_handle);
  if (!from) {
    error = bad_handle ? kBadSourceHandle : kBadSourceOffset;
    return 0;
  }
  uint8_t* to = locate(m.destination_handle, m.destination_offset, m.length, bad_handle);
  if (!to) {
    error = bad_handle ? kBadDestinationHandle : kBadDestinationOffset;
    return 0;
  }
  std::memmove(to, from, m.length);
  return 1;
}

constexpr Driver kDriver = {allocate, free_block, move};

}  // namespace

void configure(uint32_t capacity_kb) {
  if (capacity_kb > kMaxCapacityKb) capacity_kb = kMaxCapacityKb;
  state.blocks.clear();
  state.blocks.resize(1);
  state.capacity = uint64_t{capacity_kb} * 1024;
  state.allocated = 0;
  state.configured = true;
}

void configure_from_environment() {
  configure(static_cast<uint32_t>(
      std::min<uint64_t>(env_number("SQZ4_XMS_KB", kMaxCapacityKb), kMaxCapacityKb)));
}

uint8_t multiplex_installed() {
  return driver().capacity > 0 ? 0x80 : 0x00;
}

const Driver* multiplex_entry() {
  return driver().capacity > 0 ? &kDriver : nullptr;
}

uint64_t move_count() {
  return driver().moves;
}
uint32_t last_move_length() {
  return driver().last_length;
}

}  // namespace platform::xms
