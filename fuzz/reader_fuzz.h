// What the fuzz targets of the raster readers share: memory services that keep a hostile
// header's picture in memory of bounded size (never a temporary file), and the reading of every
// line of what a reader loaded.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/store/image_record.h"
#include "imaging/store/image_store.h"
#include "imaging/store/memory_providers.h"

// Emulated EMS and XMS of 4 MB each; pictures that fit in neither are refused with no_memory.
// A header may claim up to 65,535 x 65,535 pixels that run-length data (an early end of the
// bitmap, deltas) fills for a few bytes: the bound keeps each run well inside the fuzzer's time
// limit without hiding any code path.
inline MemoryServices fuzz_services() {
  return MemoryServices(platform::ems::Manager(4 * 1024), platform::xms::Driver(4 * 1024));
}
// Conventional memory first, then EMS and XMS; never a temporary file.
inline constexpr uint16_t kFuzzPreference = 0x001 | 0x100;

// Reads every line of a loaded record, as the writers and the line source do.
inline void read_every_line(ImageRecord& r) {
  std::vector<uint8_t> line(r.bytes_per_line + 4);
  for (int32_t y = 0; y < r.height; ++y)
    if (read_image_line(r, line.data(), y, r.bytes_per_line) != st::ok) return;
}
