// The TIFF reader on any bytes, into storage and with the rows left in the file (the compression
// program's form): the directory walk, the strip tables, every strip decoder and conversion;
// the lines of what it loads are read back.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/reader_fuzz.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile input(data, size);
  MemoryServices services = fuzz_services();
  DamageNote damage;
  ImageRecord r;
  static_cast<void>(read_both_forms(  // what it loaded has been read back: nothing more to do
      [&](ImageRecord& record, uint16_t preference) {
        return read_tiff(input.path(), record, kLoadLines, preference, 0, 0, services, &damage);
      },
      r));
  return 0;
}
