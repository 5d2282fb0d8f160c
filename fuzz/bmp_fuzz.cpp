// The BMP reader on any bytes, into storage and with the rows left in the file (the compression
// program's form): the lines of what it loads are read back, and a loaded picture of 8 bits or
// fewer is written again as an 8-bit BMP file (deeper ones would spend the run in the colour
// reduction, which is not what is looked at here).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/reader_fuzz.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/format_support.h"
#include "imaging/platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile input(data, size);
  MemoryServices services = fuzz_services();
  DamageNote damage;
  ImageRecord r;
  const bool loaded = read_both_forms(
      [&](ImageRecord& record, uint16_t preference) {
        return read_bmp(input.path(), record, kLoadLines, preference, 0, 0, services, &damage);
      },
      r);
  if (!loaded || r.bits_per_pixel > 8) return 0;
  FuzzFile output(nullptr, 0);
  platform::File out = platform::File::create(output.path(), true);
  static_cast<void>(write_bmp(out, r, BmpForm::windows, services));  // any status will do
  return 0;
}
