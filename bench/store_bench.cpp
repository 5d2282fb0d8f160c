// Write-then-read throughput of a 4000 x 4000 24-bit image through each storage provider of the
// image store, next to a plain memcpy of the same bytes.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imaging/platform/ems.h"
#include "imaging/platform/xms.h"
#include "imaging/store/image_store.h"
#include "imaging/store/memory_providers.h"

namespace {

constexpr uint16_t kWidth = 4000, kHeight = 4000;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The combined rate counts the bytes twice over the total time, which is not the mean of the two
// rates. For 48,000,000 bytes (45.8 MB), 0.10 s to write and 0.05 s to read give about 458, 916
// and 610 MB/s.
void report(const char* name, double write_s, double read_s, double bytes) {
  double mb = bytes / (1024.0 * 1024.0);
  std::printf("%-16s write %8.1f MB/s   read %8.1f MB/s   both %8.1f MB/s\n", name, mb / write_s,
              mb / read_s, 2 * mb / (write_s + read_s));
}

// Times one provider line by line, writing the whole image before reading it back. Once the store
// is allocated, each way out frees it.
void run_provider(const char* name, uint16_t preference, MemoryServices& services) {
  ImageRecord r;
  r.format = 4;
  init_image_record(r, kWidth, kHeight, 24);
  if (allocate_image_store(r, preference, services) != st::ok) {
    std::printf("%-16s allocation failed\n", name);
    return;
  }
  // The length comes from the record, so the buffer can be sized only after the record is set up.
  std::vector<uint8_t> line(r.bytes_per_line, 0x5A);
  // The clock starts after allocation, so the cost of setting up the store is not in the write
  // time.
  auto t0 = std::chrono::steady_clock::now();
  for (int32_t y = 0; y < kHeight; ++y)
    if (write_image_line(r, line.data(), y, r.bytes_per_line) != st::ok) {
      std::printf("%-16s write failed at line %d\n", name, static_cast<int>(y));
      free_image_store(r);
      return;
    }
  double write_s = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (int32_t y = 0; y < kHeight; ++y)
    if (read_image_line(r, line.data(), y, r.bytes_per_line) != st::ok) {
      std::printf("%-16s read failed at line %d\n", name, static_cast<int>(y));
      free_image_store(r);
      return;
    }
  double read_s = seconds_since(t0);
  report(name, write_s, read_s, static_cast<double>(r.image_size));
  free_image_store(r);
}

}  // namespace

int main() {
  MemoryServices services(platform::ems::Manager(65536), platform::xms::Driver(1048576));

  size_t bytes = size_t{kWidth} * 3 * kHeight;
  // Filling the vectors writes to their memory before the clock starts, so first-touch page faults
  // stay out of the memcpy figures.
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  std::vector<uint8_t> line(size_t{kWidth} * 3, 0x5A);
  auto t0 = std::chrono::steady_clock::now();
  for (size_t y = 0; y < kHeight; ++y)
    std::memcpy(a.data() + y * line.size(), line.data(), line.size());
  double write_s = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  // Copying line by line through one small buffer matches the access pattern of the provider runs.
  for (size_t y = 0; y < kHeight; ++y)
    std::memcpy(line.data(), a.data() + y * line.size(), line.size());
  double read_s = seconds_since(t0);
  report("memcpy", write_s, read_s, static_cast<double>(bytes));

  // The runs share one services object, and each store is freed before the next is allocated.
  run_provider("EMS", 0x140, services);
  run_provider("XMS", 0x120, services);
  run_provider("temporary file", 0x080, services);
  return b[0] == 2 ? 0 : 1;
}
