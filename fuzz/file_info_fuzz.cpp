// Format recognition: read file information (and the file kind beside it) on any bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "imaging/formats/file_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile file(data, size);
  FileInfo info;
  static_cast<void>(read_file_information(file.path(), info));  // any status will do
  return 0;
}
