#include "imaging/platform/ems.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/platform/environment.h"

namespace platform::ems {

namespace {

constexpr uint16_t kFrameSegment = 0xD000;
constexpr uint32_t kMaxCapacityKb = 1048576;
constexpr uint32_t kDefaultCapacityKb = 32768;
constexpr size_t kMaxHandles = 255;

struct Handle {
  std::unique_ptr<uint8_t[]> memory;
  uint16_t pages = 0;
};

struct Manager {
  bool configured = false;
  uint32_t capacity_pages = 0;
  uint8_t version = 0x40;
  uint8_t forced_status = 0;
  uint32_t allocated_pages = 0;
  std::vector<Handle> handles = std::vector<Handle>(1);  // handle 0 is the system's
  uint8_t* mapped[kPhysicalPages] = {};
  uint8_t header[18] = {};
  uint8_t unmapped[kPageSize] = {};  // what a physical page shows while nothing is mapped
};

Manager state;

Manager& manager() {
  if (!state.configured) configure_from_environment();
  return state;
}

bool installed() {
  return manager().capacity_pages > 0;
}

Handle* find(uint16_t handle) {
  Manager& m = manager();
  if (handle == 0 || handle >= m.handles.size() || !m.handles[handle].memory) return nullptr;
  return &m.handles[handle];
}

}  // namespace

void configure(uint32_t capacity_kb, uint8_t version, uint8_t forced_status) {
  if (capacity_kb > kMaxCapacityKb) capacity_kb = kMaxCapacityKb;
  state.handles.clear();
  state.handles.resize(1);
  state.allocated_pages = 0;
  for (auto& p : state.mapped) p = nullptr;
  state.capacity_pages = capacity_kb / (kPageSize / 1024);
  state.version = version;
  state.forced_status = forced_status;
  std::memset(state.header, 0, sizeof state.header);
  if (state.capacity_pages > 0) std::memcpy(state.header + 10, "EMMXXXX0", 8);
  state.configured = true;
}

void configure_from_environment() {
  uint32_t kb = static_cast<uint32_t>(
      std::min<uint64_t>(env_number("SQZ4_EMS_KB", kDefaultCapacityKb), kMaxCapacityKb));
  uint32_t v = static_cast<uint32_t>(env_number("SQZ4_EMS_VERSION", 40) % 100);
  uint8_t bcd = static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
  configure(kb, bcd, 0);
}

uint32_t free_pages() {
  return manager().capacity_pages - manager().allocated_pages;
}

const uint8_t* device_header() {
  return manager().header;
}

uint8_t get_status() {
  if (!installed()) return kInternalError;
  return manager().forced_status;
}

uint8_t get_page_frame(uint16_t& segment) {
  if (!installed()) return kInternalError;
  segment = kFrameSegment;
  return kOk;
}

uint8_t allocate_pages(uint16_t count, uint16_t& handle) {
  Manager& m = manager();
  if (!installed()) return kInternalError;
  if (count == 0) return kZeroPages;
  if (count > m.capacity_pages) return kNotEnoughTotalPages;
  if (count > m.capacity_pages - m.allocated_pages) return kNotEnoughFreePages;
  size_t slot = 1;
  while (slot < m.handles.size() && m.handles[slot].memory) ++slot;
  if (slot > kMaxHandles) return kNoHandles;
  if (slot == m.handles.size()) m.handles.emplace_back();
  Handle& h = m.handles[slot];
  h.memory.reset(new (std::nothrow) uint8_t[size_t{count} * kPageSize]());
  if (!h.memory) return kNotEnoughFreePages;
  h.pages = count;
  m.allocated_pages += count;
  handle = static_cast<uint16_t>(slot);
  return kOk;
}

uint8_t map_page(uint8_t physical, uint16_t logical, uint16_t handle) {
  if (!installed()) return kInternalError;
  Handle* h = find(handle);
  if (!h) return kBadHandle;
  if (physical >= kPhysicalPages) return kBadPhysicalPage;
  if (logical >= h->pages) return kBadLogicalPage;
  manager().mapped[physical] = h->memory.get() + size_t{logical} * kPageSize;
  return kOk;
}

uint8_t deallocate_pages(uint16_t handle) {
  if (!installed()) return kInternalError;
  Handle* h = find(handle);
  if (!h) return kBadHandle;
  Manager& m = manager();
  for (auto& p : m.mapped)
    if (p >= h->memory.get() && p < h->memory.get() + size_t{h->pages} * kPageSize) p = nullptr;
  m.allocated_pages -= h->pages;
  h->memory.reset();
  h->pages = 0;
  return kOk;
}

uint8_t get_version(uint8_t& version) {
  if (!installed()) return kInternalError;
  version = manager().version;
  return kOk;
}

uint8_t* frame_page(uint16_t segment, uint8_t physical) {
  Manager& m = manager();
  if (segment != kFrameSegment || physical >= kPhysicalPages) return nullptr;
  return m.mapped[physical] ? m.mapped[physical] : m.unmapped;
}

}  // namespace platform::ems
