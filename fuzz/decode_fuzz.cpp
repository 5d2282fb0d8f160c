// The decoder's parsers on any bytes: the container reader (ZUNT header and palette, the JFIF
// stream start), the marker parser or the JTIF directory reader, and the entropy decoding of every
// band, with each of the three containers in turn; for ZUNT also the search for another writer's
// scramble constant, as the driver makes it. Small buffers make many deliveries and bands.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/engine_options.h"
#include "imaging/codec/common/simd_level.h"
#include "imaging/codec/decode/container_reader.h"
#include "imaging/codec/decode/decoder.h"
#include "imaging/codec/decode/scramble_key.h"

namespace {

void search_scramble_key(const FileReader& reader, const CodecParams& p, const ZuntTables& tables,
                         const ContainerFacts& facts) {
  std::vector<uint8_t> stored;
  bool whole = false;
  if (!read_stream_start(reader, stored, whole)) return;
  // Whatever it finds: the search itself is what is fuzzed.
  static_cast<void>(find_scramble_key(stored.data(), stored.size(), whole,
                                      zunt_coding(p, tables, facts), kZuntScramble));
}

void decode(const std::string& path, int16_t container, const EngineOptions& engine) {
  platform::File file = platform::File::open_read(path);
  if (!file.is_open()) return;
  FileReader reader;
  reader.buffer_size = 4096;
  reader.buffer.reset(new uint8_t[reader.buffer_size]);
  CodecParams p;
  p.memory_budget = 96 * 1024;
  ZuntTables tables;
  ContainerFacts facts;
  if (read_container(container, file, reader, p, tables, facts) != st::ok) return;
  set_pixel_layout(p, 3);
  DecodeInfo info;
  info.components = facts.components;
  Decoder decoder(engine);
  if (decoder.start(p, file_source(reader), 3, info) != st::ok) {
    decoder.finish();
    return;
  }
  // Full-width bands only, as the driver takes them; pictures of a megapixel at most, so that a
  // run stays short (the headers of larger ones are parsed all the same).
  const size_t row = size_t{p.width} * 3;
  if (p.band_width == p.width && uint64_t{p.width} * p.height <= (1u << 20)) {
    std::vector<uint8_t> band(row * p.band_height);
    std::vector<uint8_t*> rows(p.band_height);
    for (size_t k = 0; k < rows.size(); ++k) rows[k] = band.data() + k * row;
    Rect r;
    while (decoder.next_band(rows.data(), r) == st::ok && r.right >= r.left) {
    }
  }
  // Idle already when the image ended or a band failed: any answer will do.
  static_cast<void>(decoder.abandon());
  decoder.finish();
  if (container == kContainerBare) search_scramble_key(reader, p, tables, facts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile file(data, size);
  // The best vector level, on one thread or with the entropy decoder on a thread of its own and
  // two more (by the input's length): both paths, without a pool of every processor per input.
  const EngineOptions engine{cpu_simd_level(), size % 2 ? 1 : 3};
  for (int16_t container : {kContainerBare, kContainerJfif, kContainerTiff})
    decode(file.path(), container, engine);
  return 0;
}
