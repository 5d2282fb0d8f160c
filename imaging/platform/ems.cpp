#include "imaging/platform/ems.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/base/allocate.h"
#include "imaging/platform/environment.h"

namespace platform::ems {

namespace {

constexpr uint16_t kFrameSegment = 0xD000;
constexpr uint32_t kMaxCapacityKb = 1048576;
constexpr uint32_t kDefaultCapacityKb = 32768;
constexpr size_t kMaxHandles = 255;

}  // namespace

// Capacity is counted in whole 16 KB pages: 32768 KB give 2048, and less than 16 KB gives 0, which
// counts as not installed.
Manager::Manager(uint32_t capacity_kb, uint8_t version, uint8_t forced_status)
    : capacity_pages_(std::min(capacity_kb, kMaxCapacityKb) / (kPageSize / 1024)),
      version_(version),
      forced_status_(forced_status),
      unmapped_(new uint8_t[kPageSize]()) {
  if (capacity_pages_ > 0) std::memcpy(header_ + 10, "EMMXXXX0", 8);
}

Manager Manager::from_environment() {
  uint32_t kb = static_cast<uint32_t>(
      std::min<uint64_t>(env_number("SQZ4_EMS_KB", kDefaultCapacityKb), kMaxCapacityKb));
  uint32_t v = static_cast<uint32_t>(env_number("SQZ4_EMS_VERSION", 40) % 100);
  // One decimal digit goes into each half of the byte: 40 becomes 0x40, 35 becomes 0x35.
  uint8_t bcd = static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
  return Manager(kb, bcd, 0);
}

Manager::Handle* Manager::find(uint16_t handle) {
  if (handle == 0 || handle >= handles_.size() || !handles_[handle].memory) return nullptr;
  return &handles_[handle];
}

uint8_t Manager::get_status() const {
  if (!installed()) return kInternalError;
  return forced_status_;
}

uint8_t Manager::get_page_frame(uint16_t& segment) const {
  if (!installed()) return kInternalError;
  segment = kFrameSegment;
  return kOk;
}

uint8_t Manager::allocate_pages(uint16_t count, uint16_t& handle) {
  if (!installed()) return kInternalError;
  if (count == 0) return kZeroPages;
  if (count > capacity_pages_) return kNotEnoughTotalPages;
  if (count > capacity_pages_ - allocated_pages_) return kNotEnoughFreePages;
  size_t slot = 1;
  while (slot < handles_.size() && handles_[slot].memory) ++slot;
  if (slot > kMaxHandles) return kNoHandles;
  if (slot == handles_.size()) handles_.emplace_back();
  Handle& h = handles_[slot];
  h.memory = try_make_unique<uint8_t[]>(size_t{count} * kPageSize);
  if (!h.memory) return kNotEnoughFreePages;
  h.pages = count;
  allocated_pages_ += count;
  handle = static_cast<uint16_t>(slot);
  return kOk;
}

uint8_t Manager::map_page(uint8_t physical, uint16_t logical, uint16_t handle) {
  if (!installed()) return kInternalError;
  Handle* h = find(handle);
  if (!h) return kBadHandle;
  if (physical >= kPhysicalPages) return kBadPhysicalPage;
  if (logical >= h->pages) return kBadLogicalPage;
  mapped_[physical] = h->memory.get() + size_t{logical} * kPageSize;
  return kOk;
}

uint8_t Manager::deallocate_pages(uint16_t handle) {
  if (!installed()) return kInternalError;
  Handle* h = find(handle);
  if (!h) return kBadHandle;
  // Mappings into this block must go before its memory does, or frame_page would return a pointer
  // to freed bytes.
  for (auto& p : mapped_)
    if (p >= h->memory.get() && p < h->memory.get() + size_t{h->pages} * kPageSize) p = nullptr;
  allocated_pages_ -= h->pages;
  h->memory.reset();
  h->pages = 0;
  return kOk;
}

uint8_t Manager::get_version(uint8_t& version) const {
  if (!installed()) return kInternalError;
  version = version_;
  return kOk;
}

uint8_t* Manager::frame_page(uint16_t segment, uint8_t physical) {
  if (segment != kFrameSegment || physical >= kPhysicalPages) return nullptr;
  // Unmapped physical pages share one block, so the caller gets a usable address, and bytes
  // written through one show in the others.
  return mapped_[physical] ? mapped_[physical] : unmapped_.get();
}

}  // namespace platform::ems
