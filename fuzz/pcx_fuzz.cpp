// The PCX reader on any bytes: the lines of what it loads are read back, and a loaded picture of
// 8 bits or fewer is written again as an 8-bit PCX file (deeper ones would spend the run in the
// colour reduction, which is not what is looked at here).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/reader_fuzz.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/pcx.h"
#include "imaging/platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile input(data, size);
  MemoryServices services = fuzz_services();
  ImageRecord r;
  DamageNote damage;
  if (read_pcx(input.path(), r, kLoadLines, kFuzzPreference, 0, 0, services, &damage) != st::ok)
    return 0;
  read_every_line(r);
  if (r.bits_per_pixel > 8) return 0;
  FuzzFile output(nullptr, 0);
  platform::File out = platform::File::create(output.path(), true);
  static_cast<void>(write_pcx(out, r, services));  // any status will do
  return 0;
}
