// The TIFF reader on any bytes, into storage and with the rows left in the file (the compression
// program's form): the directory walk, the strip tables, every strip decoder and conversion;
// the lines of what it loads are read back.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/reader_fuzz.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/tiff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile input(data, size);
  MemoryServices services = fuzz_services();
  DamageNote damage;
  {
    ImageRecord kept;
    if (read_tiff(input.path(), kept, kLoadLines, memory_preference::source_file, 0, 0, services,
                  &damage) == st::ok)
      read_every_line(kept);
  }
  ImageRecord r;
  if (read_tiff(input.path(), r, kLoadLines, kFuzzPreference, 0, 0, services, &damage) == st::ok)
    read_every_line(r);
  return 0;
}
