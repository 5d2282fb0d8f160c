// Emulated XMS driver of this platform.
//
// Detection goes through the multiplex functions (0x4300: installed when the answer is 0x80;
// 0x4310: the driver's entry point); the entry point offers allocate (function 9, kilobytes),
// free (0x0A) and move (0x0B, with the move descriptor). The memory is process memory; the
// capacity comes from SQZ4_XMS_KB (kilobytes, default 1048576, at most 1048576; 0 means no
// driver).
#pragma once

#include <cstdint>

namespace platform::xms {

// Driver error codes (the BL register of a failing call).
inline constexpr uint8_t kNotImplemented = 0x80;
inline constexpr uint8_t kAllMemoryAllocated = 0xA0;
inline constexpr uint8_t kNoHandles = 0xA1;
inline constexpr uint8_t kBadHandle = 0xA2;
inline constexpr uint8_t kBadSourceHandle = 0xA3;
inline constexpr uint8_t kBadSourceOffset = 0xA4;
inline constexpr uint8_t kBadDestinationHandle = 0xA5;
inline constexpr uint8_t kBadDestinationOffset = 0xA6;
inline constexpr uint8_t kBadLength = 0xA7;

// The move descriptor: handle 0 means conventional memory, the offset then being the address.
struct MoveDescriptor {
  uint32_t length;  // must be even
  uint16_t source_handle;
  uint64_t source_offset;
  uint16_t destination_handle;
  uint64_t destination_offset;
};

// The driver's functions, reached through its entry point. Each returns 1 for success, 0 for
// failure with the error code in error.
struct Driver {
  int (*allocate)(uint32_t kilobytes, uint16_t& handle, uint8_t& error);  // function 9
  int (*free)(uint16_t handle, uint8_t& error);                           // function 0x0A
  int (*move)(const MoveDescriptor& descriptor, uint8_t& error);          // function 0x0B
};

// Multiplex function 0x4300: 0x80 when a driver is installed.
uint8_t multiplex_installed();
// Multiplex function 0x4310: the entry point, or none without a driver.
const Driver* multiplex_entry();

// Emulation control for tests: capacity in kilobytes. Frees every handle.
void configure(uint32_t capacity_kb);
void configure_from_environment();
// Number of move calls and the length of the last one, for tests.
uint64_t move_count();
uint32_t last_move_length();

}  // namespace platform::xms
