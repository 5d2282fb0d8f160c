/*
 * Moves image lines between a caller's buffer and blocks held by the EMS manager or the XMS
 * driver. Reads and writes both turn line x line_length + offset into one 64-bit position; EMS
 * then copies through a mapped page, while XMS hands the driver a move descriptor. Allocations and
 * transfers run detection themselves, so callers need no separate set-up call. A successful
 * detection is kept in the object and shared by the later calls.
 */
#include "imaging/store/memory_providers.h"

#include <algorithm>
#include <cstring>

namespace {

uint64_t address_of(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

MemoryServices::MemoryServices(platform::ems::Manager ems, platform::xms::Driver xms)
    : ems_(std::move(ems)), xms_(std::move(xms)) {}

MemoryServices MemoryServices::from_environment() {
  return MemoryServices(platform::ems::Manager::from_environment(),
                        platform::xms::Driver::from_environment());
}

// Judges a manager call by its status: keeps a failing status and reports the failure.
bool MemoryServices::ems_check(uint8_t status) {
  // True means failure, so callers can bail out on it directly; a zero status leaves the last
  // failing one in place.
  if (status == 0) return false;
  ems_last_status_ = status;
  return true;
}

EmsDetection MemoryServices::ems_detect() {
  // Only success is remembered: after an absent or failing manager, the next call asks again.
  if (ems_present_) return EmsDetection::present;
  if (std::memcmp(ems_.device_header() + 10, "EMMXXXX0", 8) != 0) return EmsDetection::absent;
  if (ems_check(ems_.get_status())) return EmsDetection::manager_error;
  uint8_t version = 0;
  if (ems_check(ems_.get_version(version))) return EmsDetection::manager_error;
  // The version byte holds a digit in each half, so 0x32 is 3.2 and 0x40 passes too.
  if (version < 0x32) return EmsDetection::absent;
  ems_present_ = true;
  return EmsDetection::present;
}

bool MemoryServices::ems_allocate(uint32_t pages, uint16_t& handle) {
  // The page count is checked before the cast, which would turn 0x10001 pages into 1.
  if (ems_detect() != EmsDetection::present || pages > 0xFFFF) return false;
  return !ems_check(ems_.allocate_pages(static_cast<uint16_t>(pages), handle));
}

void MemoryServices::ems_free(uint16_t handle) {
  if (ems_detect() == EmsDetection::present)
    // A failing manager keeps its status; nothing else can be done for the handle.
    static_cast<void>(ems_check(ems_.deallocate_pages(handle)));
}

// Moves count bytes between buf and the handle's pages from the linear offset on, page by page.
Status MemoryServices::ems_transfer(uint8_t* buf, uint16_t handle, uint64_t linear, uint32_t count,
                                    bool to_ems) {
  if (ems_detect() != EmsDetection::present) return st::failed;
  uint16_t segment;
  if (ems_check(ems_.get_page_frame(segment))) return st::failed;
  while (count > 0) {
    // With 16 KB pages, position 40000 and count 10000 give page 2 at 7232 for 9152 bytes, then
    // page 3 at 0 for the last 848.
    uint64_t page = linear / platform::ems::kPageSize;
    uint32_t position = static_cast<uint32_t>(linear % platform::ems::kPageSize);
    // Each turn remaps physical page 0. A failure here leaves the bytes of earlier turns already
    // moved.
    if (page > 0xFFFF || ems_check(ems_.map_page(0, static_cast<uint16_t>(page), handle)))
      return st::failed;
    uint8_t* frame = ems_.frame_page(segment, 0);
    uint32_t n = std::min(count, platform::ems::kPageSize - position);
    if (to_ems)
      std::memcpy(frame + position, buf, n);
    else
      std::memcpy(buf, frame + position, n);
    buf += n;
    linear += n;
    count -= n;
  }
  return st::ok;
}

Status MemoryServices::ems_read(uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line,
                                uint32_t count, uint32_t line_length) {
  return ems_transfer(buf, handle, uint64_t{line} * line_length + offset, count, false);
}

Status MemoryServices::ems_write(const uint8_t* buf, uint16_t handle, uint32_t offset,
                                 uint32_t line, uint32_t count, uint32_t line_length) {
  // Casting const away is sound because a transfer to EMS only reads from buf.
  return ems_transfer(const_cast<uint8_t*>(buf), handle, uint64_t{line} * line_length + offset,
                      count, true);
}

bool MemoryServices::xms_detect() {
  // 0x80 is the multiplex answer of an installed driver; the entry is fetched once and then
  // reused.
  if (!xms_entry_ && xms_.multiplex_installed() == 0x80) xms_entry_ = xms_.multiplex_entry();
  return xms_entry_ != nullptr;
}

bool MemoryServices::xms_move(uint32_t length, uint16_t source_handle, uint64_t source_offset,
                              uint16_t destination_handle, uint64_t destination_offset) {
  platform::xms::MoveDescriptor d{length, source_handle, source_offset, destination_handle,
                                  destination_offset};
  uint8_t error = 0;
  // Here nonzero means success, the reverse of ems_check.
  return xms_entry_->move(d, error) != 0;
}

uint16_t MemoryServices::xms_allocate(uint32_t kilobytes) {
  if (!xms_detect()) return 0;
  uint16_t handle = 0;
  uint8_t error = 0;
  return xms_entry_->allocate(kilobytes, handle, error) ? handle : 0;
}

void MemoryServices::xms_free(uint16_t handle) {
  // No detection runs here: without an entry from an earlier call, the free does nothing.
  uint8_t error = 0;
  // A refused free leaves nothing to do: the block is the driver's either way.
  if (xms_entry_) static_cast<void>(xms_entry_->free(handle, error));
}

Status MemoryServices::xms_read(uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line,
                                uint32_t count, uint32_t line_length) {
  if (!xms_detect()) return st::no_xms;
  uint64_t at = uint64_t{line} * line_length + offset;
  // A count of 7 moves 6 bytes directly and the seventh through the pair.
  uint32_t even = count & ~1u;
  if (even > 0 && !xms_move(even, handle, at, 0, address_of(buf))) return st::failed;
  if (count & 1) {
    uint8_t pair[2];
    if (!xms_move(2, handle, at + even, 0, address_of(pair))) return st::failed;
    buf[even] = pair[0];
  }
  return st::ok;
}

Status MemoryServices::xms_write(const uint8_t* buf, uint16_t handle, uint32_t offset,
                                 uint32_t line, uint32_t count, uint32_t line_length) {
  if (!xms_detect()) return st::no_xms;
  uint64_t at = uint64_t{line} * line_length + offset;
  uint32_t even = count & ~1u;
  if (even > 0 && !xms_move(even, 0, address_of(buf), handle, at)) return st::failed;
  if (count & 1) {
    uint8_t pair[2];  // the byte after count keeps its value
    // The pair is read first because the driver must write two bytes: only the first is replaced,
    // and its neighbour goes back unchanged.
    if (!xms_move(2, handle, at + even, 0, address_of(pair))) return st::failed;
    pair[0] = buf[even];
    if (!xms_move(2, 0, address_of(pair), handle, at + even)) return st::failed;
  }
  return st::ok;
}
