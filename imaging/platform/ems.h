// Emulated expanded memory manager (LIM EMS) of this platform.
//
// The manager hands out 16,384-byte logical pages under handles and maps them into the four
// physical pages of a page frame. Its memory is process memory, owned by the Manager object; the
// programs size it from the environment variable SQZ4_EMS_KB (kilobytes, default 32768, at most
// 1048576; 0 means no manager is installed), and SQZ4_EMS_VERSION (for example 30 for version
// 3.0) sets the version it reports (default 40). Every function returns the manager's status
// byte: 0 for success.
// State: the manager (capacity, handles, mapping).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::ems {

inline constexpr uint32_t kPageSize = 16384;
inline constexpr int kPhysicalPages = 4;

// Manager status bytes.
inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kInternalError = 0x80;
inline constexpr uint8_t kBadHandle = 0x83;
inline constexpr uint8_t kNoHandles = 0x85;
inline constexpr uint8_t kNotEnoughTotalPages = 0x87;
inline constexpr uint8_t kNotEnoughFreePages = 0x88;
inline constexpr uint8_t kZeroPages = 0x89;
inline constexpr uint8_t kBadLogicalPage = 0x8A;
inline constexpr uint8_t kBadPhysicalPage = 0x8B;

// One manager; each function returns the manager's status byte.
class Manager {
 public:
  // capacity in kilobytes (0: no manager installed), version in binary-coded decimal, a status
  // that get_status reports (0 for none).
  explicit Manager(uint32_t capacity_kb, uint8_t version = 0x40, uint8_t forced_status = 0);
  // The settings of SQZ4_EMS_KB and SQZ4_EMS_VERSION.
  static Manager from_environment();

  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  Manager(Manager&&) = default;

  // The device header that the interrupt vector of the manager points at: the device name
  // "EMMXXXX0" stands at offset 10 when a manager is installed.
  const uint8_t* device_header() const { return header_; }

  uint8_t get_status() const;                                             // function 0x40
  uint8_t get_page_frame(uint16_t& segment) const;                        // function 0x41
  uint8_t allocate_pages(uint16_t count, uint16_t& handle);               // function 0x43
  uint8_t map_page(uint8_t physical, uint16_t logical, uint16_t handle);  // function 0x44
  uint8_t deallocate_pages(uint16_t handle);                              // function 0x45
  uint8_t get_version(uint8_t& version) const;  // function 0x46; binary-coded decimal

  // Address of a physical page of the page frame at segment (what is mapped there).
  uint8_t* frame_page(uint16_t segment, uint8_t physical);
  // Pages not allocated to any handle.
  uint32_t free_pages() const { return capacity_pages_ - allocated_pages_; }

 private:
  struct Handle {
    std::unique_ptr<uint8_t[]> memory;
    uint16_t pages = 0;
  };
  bool installed() const { return capacity_pages_ > 0; }
  Handle* find(uint16_t handle);

  uint32_t capacity_pages_ = 0;
  uint8_t version_ = 0x40;
  uint8_t forced_status_ = 0;
  uint32_t allocated_pages_ = 0;
  std::vector<Handle> handles_ = std::vector<Handle>(1);  // handle 0 is the system's
  uint8_t* mapped_[kPhysicalPages] = {};
  uint8_t header_[18] = {};
  std::unique_ptr<uint8_t[]> unmapped_;  // what a physical page shows while nothing is mapped
};

}  // namespace platform::ems
