// The decoder's parsers on any bytes: the container reader (ZUNT header and palette, the JFIF
// stream start), the marker parser or the JTIF directory reader, and the entropy decoding of every
// band (for a progressive JFIF frame, or one in several scans, every scan into the whole-picture
// coefficients first), with each of the three containers in turn; for ZUNT also the first band
// stopped at damage, the search for another writer's scramble constant and the second start, as
// the driver makes them. Small buffers make many deliveries and bands.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/engine_options.h"
#include "imaging/codec/container/container.h"
#include "imaging/codec/decode/decoder.h"
#include "imaging/codec/decode/scramble_key.h"

namespace {

// The constant other than ours under which the data's first bytes decode cleanly, or -1.
int search_scramble_key(const FileReader& reader, const CodecParams& p, const ZuntTables& tables,
                        const ContainerFacts& facts) {
  std::vector<uint8_t> stored;
  bool whole = false;
  if (!read_stream_start(reader, stored, whole)) return -1;
  return find_scramble_key(stored.data(), stored.size(), whole, zunt_coding(p, tables, facts),
                           kZuntScramble);
}

// Every band of a started decoder; full-width bands only, as the driver takes them, and pictures
// of a megapixel at most, so that a run stays short (the headers of larger ones are parsed all the
// same).
void decode_bands(Decoder& decoder, const CodecParams& p) {
  const size_t row = size_t{p.width} * 3;
  if (p.band_width != p.width || uint64_t{p.width} * p.height > (1u << 20)) return;
  std::vector<uint8_t> band(row * p.band_height);
  std::vector<uint8_t*> rows(p.band_height);
  for (size_t k = 0; k < rows.size(); ++k) rows[k] = band.data() + k * row;
  Rect r;
  while (decoder.next_band(rows.data(), r) == st::ok && r.right >= r.left) {
  }
}

// Starts the decoder on the container's parameters and decodes its bands; then it is idle.
void start_and_decode(Decoder& decoder, FileReader& reader, CodecParams p, int components,
                      bool stop_at_damage) {
  set_pixel_layout(p, 3);
  DecodeInfo info;
  info.components = components;
  info.stop_at_first_damage = stop_at_damage;
  if (decoder.start(p, file_source(reader), 3, info) == st::ok) decode_bands(decoder, p);
  // Idle already when the image ended or a band failed: any answer will do.
  static_cast<void>(decoder.abandon());
  decoder.finish();
}

// For ZUNT as the driver takes it: the first band stops at damage, the search for another
// constant, and the decoder started again with the one found or with ours. The search also runs
// on the files that decode cleanly, so that it sees every input.
void decode(const std::string& path, Container container, const EngineOptions& engine) {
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
  const bool zunt = container == kContainerBare;
  Decoder decoder(engine);
  start_and_decode(decoder, reader, p, facts.components, zunt);
  if (!zunt) return;
  const bool stopped = decoder.stopped_at_damage();
  const int key = search_scramble_key(reader, p, tables, facts);
  if (!stopped || file.seek(reader.stream_start) != reader.stream_start) return;
  if (key >= 0) reader.scramble_key = static_cast<uint8_t>(key);
  reader.first_read_done = false;
  start_and_decode(decoder, reader, p, facts.components, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFile file(data, size);
  // The best vector level, on one thread or with the entropy decoder on a thread of its own and
  // two more (by the input's length): both paths, without a pool of every processor per input.
  const EngineOptions engine{cpu_simd_level(), size % 2 ? 1 : 3};
  for (Container container : {kContainerBare, kContainerJfif, kContainerTiff})
    decode(file.path(), container, engine);
  return 0;
}
