// Emulated XMS driver of this platform.
//
// Detection goes through the multiplex functions (0x4300: installed when the answer is 0x80;
// 0x4310: the driver's entry point); the entry point offers allocate (function 9, kilobytes),
// free (0x0A) and move (0x0B, with the move descriptor). The memory is process memory; the
// capacity comes from SQZ4_XMS_KB (kilobytes, default 1048576, at most 1048576; 0 means no
// driver).
// State: the driver (capacity, blocks).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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

// One driver. Its functions, reached through its entry point, return 1 for success, 0 for
// failure with the error code in error.
class Driver {
 public:
  // capacity in kilobytes; 0: no driver installed.
  explicit Driver(uint32_t capacity_kb);
  // The setting of SQZ4_XMS_KB.
  static Driver from_environment();

  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  Driver(Driver&&) = default;

  // Multiplex function 0x4300: 0x80 when a driver is installed.
  uint8_t multiplex_installed() const { return capacity_ > 0 ? 0x80 : 0x00; }
  // Multiplex function 0x4310: the entry point, or none without a driver.
  Driver* multiplex_entry() { return capacity_ > 0 ? this : nullptr; }

  int allocate(uint32_t kilobytes, uint16_t& handle, uint8_t& error);  // function 9
  int free(uint16_t handle, uint8_t& error);                           // function 0x0A
  int move(const MoveDescriptor& descriptor, uint8_t& error);          // function 0x0B

  // Number of move calls and the length of the last one, for tests.
  uint64_t move_count() const { return moves_; }
  uint32_t last_move_length() const { return last_length_; }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> memory;
    uint64_t size = 0;
  };
  Block* find(uint16_t handle);
  // The address of length bytes at (handle, offset), or none when they lie outside the block.
  uint8_t* locate(uint16_t handle, uint64_t offset, uint32_t length, bool& bad_handle);

  uint64_t capacity_ = 0;  // bytes
  uint64_t allocated_ = 0;
  std::vector<Block> blocks_ = std::vector<Block>(1);  // handle 0 is conventional memory
  uint64_t moves_ = 0;
  uint32_t last_length_ = 0;
};

}  // namespace platform::xms
