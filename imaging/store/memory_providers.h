// The storage providers of the image store: conventional blocks, expanded memory (EMS), extended
// memory (XMS) and temporary files.
//
// MemoryServices is the one object through which the store reaches the platform's memory
// managers: it owns the emulated EMS manager and XMS driver, remembers what their detection
// found, and names the temporary files. A program makes one in main and hands it to whatever
// allocates image storage; it must outlive every record that holds storage from it.
// State: the EMS manager, the XMS driver, their detection and the temporary files' counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/base/status.h"
#include "imaging/platform/ems.h"
#include "imaging/platform/file.h"
#include "imaging/platform/temp_file.h"
#include "imaging/platform/xms.h"

// What EMS detection found.
enum class EmsDetection { present, manager_error, absent };

class MemoryServices {
 public:
  MemoryServices(platform::ems::Manager ems, platform::xms::Driver xms);
  // The managers as the environment configures them (SQZ4_EMS_KB, SQZ4_EMS_VERSION, SQZ4_XMS_KB).
  static MemoryServices from_environment();

  MemoryServices(const MemoryServices&) = delete;
  MemoryServices& operator=(const MemoryServices&) = delete;

  // EMS: present, a manager error (its status is kept), or absent or older than 3.2. Detection
  // runs once; a present manager is not asked again.
  EmsDetection ems_detect();
  // A handle, or false.
  [[nodiscard]] bool ems_allocate(uint32_t pages, uint16_t& handle);
  void ems_free(uint16_t handle);
  // Moves count bytes between buf and (line x line_length + offset) of the handle's pages,
  // mapping as many pages into physical page 0 as the transfer covers; failed when the manager
  // refuses.
  Status ems_read(uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line, uint32_t count,
                  uint32_t line_length);
  Status ems_write(const uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line,
                   uint32_t count, uint32_t line_length);
  // The status byte the manager returned last.
  uint8_t ems_last_status() const { return ems_last_status_; }

  // XMS: a handle, or 0 when there is no driver or it refuses.
  uint16_t xms_allocate(uint32_t kilobytes);
  void xms_free(uint16_t handle);
  // Moves count bytes between buf and (line x line_length + offset) of the handle's block; the
  // driver moves even lengths only, and an odd count's last byte goes through a two-byte pair,
  // so that nothing outside buf[0, count) and nothing outside the line is touched. failed when
  // the driver refuses a move, no_xms when there is no driver.
  Status xms_read(uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line, uint32_t count,
                  uint32_t line_length);
  Status xms_write(const uint8_t* buf, uint16_t handle, uint32_t offset, uint32_t line,
                   uint32_t count, uint32_t line_length);

  // A new temporary file for reading and writing, its full path in path; not open on failure.
  platform::File create_temp_file(std::string& path) { return temp_files_.create(path); }

  // The emulated managers themselves, for tests.
  platform::ems::Manager& ems_manager() { return ems_; }
  platform::xms::Driver& xms_driver() { return xms_; }

 private:
  [[nodiscard]] bool ems_check(uint8_t status);
  Status ems_transfer(uint8_t* buf, uint16_t handle, uint64_t linear, uint32_t count, bool to_ems);
  [[nodiscard]] bool xms_detect();
  [[nodiscard]] bool xms_move(uint32_t length, uint16_t source_handle, uint64_t source_offset,
                              uint16_t destination_handle, uint64_t destination_offset);

  platform::ems::Manager ems_;
  platform::xms::Driver xms_;
  bool ems_present_ = false;
  uint8_t ems_last_status_ = 0;
  platform::xms::Driver* xms_entry_ = nullptr;
  platform::TemporaryFiles temp_files_;
};
