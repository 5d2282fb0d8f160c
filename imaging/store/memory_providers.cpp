#include "imaging/store/memory_providers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/platform/ems.h"
#include "imaging/platform/temp_file.h"
#include "imaging/platform/xms.h"

namespace {

struct EmsState {
  bool present = false;
  uint8_t last_status = 0;
};
EmsState ems_state;

struct XmsState {
  bool present = false;
  const platform::xms::Driver* entry = nullptr;
};
XmsState xms_state;

// Judges a manager call by its status: keeps a failing status and gives 1.
int ems_check(uint8_t status) {
  if (status == 0) return 0;
  ems_state.last_status = status;
  return 1;
}

// Moves count bytes between buf and the handle's pages from the linear offset on, page by page.
int ems_transfer(uint8_t* buf, uint16_t handle, uint64_t linear, uint32_t count, bool to_ems) {
  if (int rc = ems_detect()) return rc;
  uint16_t segment;
  if (ems_check(platform::ems::get_page_frame(segment))) return 1;
  while (count > 0) {
    uint64_t page = linear / platform::ems::kPageSize;
    uint32_t position = static_cast<uint32_t>(linear % platform::ems::kPageSize);
    if (page > 0xFFFF || ems_check(platform::ems::map_page(0, static_cast<uint16_t>(page), handle)))
      return 1;
    uint8_t* frame = platform::ems::frame_page(segment, 0);
    uint32_t n = std::min(count, platform::ems::kPageSize - position);
    if (to_ems)
      std::memcpy(frame + position, buf, n);
    else
      std::memcpy(buf, frame + position, n);
    buf += n;
    linear += n;
    count -= n;
  }
  return 0;
}

int xms_move(uint32_t length, uint16_t source_handle, uint64_t source_offset,
             uint16_t destination_handle, uint64_t destination_offset) {
  platform::xms::MoveDescriptor d{length, source_handle, source_offset, destination_handle,
                                  destination_offset};
  uint8_t error = 0;
  return xms_state.entry->move(d, error);
}

uint64_t address_of(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

std::unique_ptr<uint8_t[]> allocate_conventional(size_t bytes) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]());
}

int ems_detect() {
  if (ems_state.present) return 0;
  if (std::memcmp(platform::ems::device_header() + 10, "EMMXXXX0", 8) != 0) return 2;
  if (ems_check(platform::ems::get_status())) return 1;
  uint8_t version = 0;
  if (ems_check(platform::ems::get_version(version))) return 1;
  if (version < 0x32) return 2;
  ems_state.present = true;
  return 0;
}

int ems_allocate(uint32_t pages, uint16_t& handle) {
  if (int rc = ems_detect()) return rc;
  if (pages > 0xFFFF) return 1;
  return ems_check(platform::ems::allocate_pages(static_cast<uint16_t>(pages), handle));
}

void ems_free(uint16_t handle) {
  if (ems_detect() == 0) ems_check(platform::ems::deallocate_pages(handle));
}

int ems_read(uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line, uint32_t count,
             uint32_t line_length) {
  return ems_transfer(buf, handle, uint64_t{line} * line_length + offset, count, false);
}

int ems_write(const uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line, uint32_t count,
              uint32_t line_length) {
  return ems_transfer(const_cast<uint8_t*>(buf), handle, uint64_t{line} * line_length + offset,
                      count, true);
}

uint8_t ems_last_status() {
  return ems_state.last_status;
}

void xms_detect() {
  if (platform::xms::multiplex_installed() != 0x80) return;
  xms_state.entry = platform::xms::multiplex_entry();
  xms_state.present = xms_state.entry != nullptr;
}

bool xms_present() {
  return xms_state.present;
}

uint16_t xms_allocate(uint32_t kilobytes) {
  if (!xms_state.present) xms_detect();
  if (!xms_state.present) return 0;
  uint16_t handle = 0;
  uint8_t error = 0;
  return xms_state.entry->allocate(kilobytes, handle, error) ? handle : 0;
}

void xms_free(uint16_t handle) {
  uint8_t error = 0;
  if (xms_state.present) xms_state.entry->free(handle, error);
}

int32_t xms_read(uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line, uint32_t count,
                 uint32_t line_length) {
  if (!xms_state.present) return -2;
  uint64_t at = uint64_t{line} * line_length + offset;
  uint32_t even = count & ~1u;
  if (even > 0 && !xms_move(even, handle, at, 0, address_of(buf))) return 0;
  if (count & 1) {
    uint8_t pair[2];
    if (!xms_move(2, handle, at + even, 0, address_of(pair))) return 0;
    buf[even] = pair[0];
  }
  return static_cast<int32_t>(count);
}

int32_t xms_write(const uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line,
                  uint32_t count, uint32_t line_length) {
  if (!xms_state.present) return -2;
  uint64_t at = uint64_t{line} * line_length + offset;
  uint32_t even = count & ~1u;
  if (even > 0 && !xms_move(even, 0, address_of(buf), handle, at)) return 0;
  if (count & 1) {
    uint8_t pair[2];  // the byte after count keeps its value
    if (!xms_move(2, handle, at + even, 0, address_of(pair))) return 0;
    pair[0] = buf[even];
    if (!xms_move(2, 0, address_of(pair), handle, at + even)) return 0;
  }
  return static_cast<int32_t>(count);
}

platform::File create_temp_file(std::string& path) {
  return platform::create_temporary_file(path);
}

void delete_temp_file(platform::File& file, const std::string& path) {
  file.close();
  if (!path.empty()) platform::remove_file(path);
}

size_t write_split(platform::File& file, const void* buf, size_t count) {
  constexpr size_t kPiece = 32768;
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t written = 0;
  while (count > 0) {
    size_t n = std::min(count, kPiece);
    size_t put = file.write(p, n);
    written += put;
    if (put < n) break;
    p += n;
    count -= n;
  }
  return written;
}

void* copy_bytes(void* destination, const void* source, size_t count) {
  return std::memcpy(destination, source, count);
}

void reset_memory_providers() {
  ems_state = EmsState{};
  xms_state = XmsState{};
}
