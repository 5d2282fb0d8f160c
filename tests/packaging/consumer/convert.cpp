// A program built against the installed imaging library: compresses a 24-bit TGA file into a
// ZUNT file at the compressor's default quality.
#include "imaging/formats/tga.h"
#include "imaging/pipeline/compress_driver.h"

int main(int, char** argv) {
  TgaFileRows rows(argv[1]);
  CompressionSettings settings;
  return map_quality(-1, true, settings.quality) == st::ok &&
                 compress_image(rows, argv[2], nullptr, settings) == st::ok
             ? 0
             : 1;
}
