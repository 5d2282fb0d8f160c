// The TGA reader and the compressor's TGA row sources with the whole compression behind them
// (fuzz/compress_fuzz.h): a bottom-up file is read backwards for its JFIF target.
#include "fuzz/compress_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_compression(data, size, format_id::tga, compress_tga);
}
