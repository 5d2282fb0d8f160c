// What the fuzz targets of the raster readers share: memory services that keep a hostile
// header's picture in memory of bounded size (never a temporary file), the reading of every
// line of what a reader loaded, and the reading of a file in both of a reader's forms.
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

// A reader that leaves rows in the file where it can: read(record, preference) returns its
// status. The file is read with its rows left in the file (the compression program's form),
// then loaded into r; every line of each is read back. True when r holds the loaded picture.
template <typename Read>
bool read_both_forms(Read&& read, ImageRecord& r) {
  {
    ImageRecord kept;
    if (read(kept, memory_preference::source_file) == st::ok) read_every_line(kept);
  }
  if (read(r, kFuzzPreference) != st::ok) return false;
  read_every_line(r);
  return true;
}
