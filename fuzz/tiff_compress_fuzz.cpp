// The TIFF reader's open-for-compression entry and the record's rows with the whole compression
// behind them (fuzz/compress_fuzz.h).
#include "fuzz/compress_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_compression(data, size, format_id::tiff, compress_tiff);
}
