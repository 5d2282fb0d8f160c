// Sets the emulated memory managers for one test and puts the environment's settings back after.
#pragma once

#include <cstdint>

#include "imaging/platform/ems.h"
#include "imaging/platform/xms.h"
#include "imaging/store/memory_providers.h"

class MemorySetting {
 public:
  MemorySetting(uint32_t ems_kb, uint32_t xms_kb, uint8_t ems_version = 0x40) {
    platform::ems::configure(ems_kb, ems_version);
    platform::xms::configure(xms_kb);
    reset_memory_providers();
  }
  ~MemorySetting() {
    platform::ems::configure_from_environment();
    platform::xms::configure_from_environment();
    reset_memory_providers();
  }
  MemorySetting(const MemorySetting&) = delete;
  MemorySetting& operator=(const MemorySetting&) = delete;
};
