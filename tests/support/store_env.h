// Memory services for the tests: the environment's, shared by the tests of the program, and sets
// with emulated managers of given sizes, for one test.
#pragma once

#include <cstdint>

#include "imaging/store/memory_providers.h"
#include "tests/support/status_print.h"

inline MemoryServices make_services(uint32_t ems_kb, uint32_t xms_kb, uint8_t ems_version = 0x40) {
  return MemoryServices(platform::ems::Manager(ems_kb, ems_version), platform::xms::Driver(xms_kb));
}

// The memory services of the environment, made once for all the tests that share them.
inline MemoryServices& services() {
  static MemoryServices s = MemoryServices::from_environment();
  return s;
}
