/*
 * Lends out blocks of process memory by handle number and copies between them, refusing what goes
 * beyond a fixed capacity. A handle is the index of its block in blocks_, and an entry without
 * memory is free for the next allocate. free and move look handles up through find, so a handle
 * without a block gives an error code.
 */
#include "imaging/platform/xms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/base/allocate.h"
#include "imaging/platform/environment.h"

namespace platform::xms {

namespace {

constexpr uint32_t kMaxCapacityKb = 1048576;
constexpr size_t kMaxHandles = 255;

}  // namespace

Driver::Driver(uint32_t capacity_kb)
    : capacity_(uint64_t{std::min(capacity_kb, kMaxCapacityKb)} * 1024) {}

Driver Driver::from_environment() {
  // Cut down before the cast to 32 bits: 4294967297 would otherwise wrap to 1.
  return Driver(static_cast<uint32_t>(
      std::min<uint64_t>(env_number("SQZ4_XMS_KB", kMaxCapacityKb), kMaxCapacityKb)));
}

Driver::Block* Driver::find(uint16_t handle) {
  if (handle == 0 || handle >= blocks_.size() || !blocks_[handle].memory) return nullptr;
  return &blocks_[handle];
}

int Driver::allocate(uint32_t kilobytes, uint16_t& handle, uint8_t& error) {
  uint64_t bytes = uint64_t{kilobytes} * 1024;
  // allocated_ never exceeds capacity_, so the difference cannot wrap below zero.
  if (bytes > capacity_ - allocated_) {
    error = kAllMemoryAllocated;
    return 0;
  }
  // The lowest freed slot is used again; slot 255 is the last one allowed.
  size_t slot = 1;
  while (slot < blocks_.size() && blocks_[slot].memory) ++slot;
  if (slot > kMaxHandles) {
    error = kNoHandles;
    return 0;
  }
  if (slot == blocks_.size()) blocks_.emplace_back();
  Block& b = blocks_[slot];
  b.memory = try_make_unique<uint8_t[]>(bytes);
  if (!b.memory) {
    error = kAllMemoryAllocated;
    return 0;
  }
  b.size = bytes;
  allocated_ += bytes;
  handle = static_cast<uint16_t>(slot);
  return 1;
}

int Driver::free(uint16_t handle, uint8_t& error) {
  Block* b = find(handle);
  if (!b) {
    error = kBadHandle;
    return 0;
  }
  allocated_ -= b->size;
  b->memory.reset();
  b->size = 0;
  return 1;
}

uint8_t* Driver::locate(uint16_t handle, uint64_t offset, uint32_t length, bool& bad_handle) {
  bad_handle = false;
  if (handle == 0) return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(offset));
  Block* b = find(handle);
  if (!b) {
    bad_handle = true;
    return nullptr;
  }
  // Compared as a difference so that a huge offset cannot wrap: in a 1024-byte block, offset 1000
  // takes 24 bytes but not 26.
  if (offset > b->size || length > b->size - offset) return nullptr;
  return b->memory.get() + offset;
}

int Driver::move(const MoveDescriptor& m, uint8_t& error) {
  // Counted before the checks, so refused moves show here too.
  ++moves_;
  last_length_ = m.length;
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
  // Both places may overlap within one block, which memcpy does not allow.
  std::memmove(to, from, m.length);
  return 1;
}

}  // namespace platform::xms
