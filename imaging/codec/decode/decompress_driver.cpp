#include "imaging/codec/decode/decompress_driver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/codec/common/codec_params.h"
#include "imaging/codec/common/quant_scaling.h"
#include "imaging/codec/common/standard_tables.h"
#include "imaging/codec/common/zunt_format.h"
#include "imaging/codec/decode/container_reader.h"
#include "imaging/codec/decode/decoder.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/tga.h"
#include "imaging/platform/memory_probe.h"
#include "imaging/store/image_store.h"
#include "imaging/store/memory_providers.h"

DecodeSettings decode_settings;

void reset_decode_settings() {
  decode_settings = DecodeSettings{};
}

namespace {

constexpr uint32_t kProbeStart = 511 * 1024, kProbeEnd = 20480, kProbeReserve = 16384;
constexpr uint32_t kInputLimit = 0xFFE0;
constexpr uint32_t kRowBlockLimit = 65280;

std::unique_ptr<uint8_t[]> allocate(size_t n) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]());
}

// Where the rows go.
enum class Route { tga_stream, record_palette, record_24, callback };

struct Sink {
  Route route = Route::tga_stream;
  platform::File* target = nullptr;
  ImageRecord* record = nullptr;
  WriteRows write_rows = nullptr;
  int handle = 0;
  bool grey = false;
  uint32_t width = 0;
  int pixel_bytes = 3;
  int32_t next_line = 0;  // record line of the next row (counting down)
  std::vector<uint8_t> indices;
  PaletteMatcher matcher;

  Status emit(uint8_t* rows, uint32_t n) {
    const size_t row = size_t{width} * pixel_bytes;
    switch (route) {
      case Route::tga_stream:
        return platform::write_split(*target, rows, n * row);
      case Route::callback:
        write_rows(handle, rows, n, 24);
        return st::ok;
      case Route::record_24:
        for (uint32_t k = 0; k < n; ++k) SQZ_TRY(store(rows + k * row, static_cast<uint32_t>(row)));
        return st::ok;
      case Route::record_palette:
        for (uint32_t k = 0; k < n; ++k) {
          const uint8_t* px = rows + k * row;
          if (grey) {
            for (uint32_t x = 0; x < width; ++x) indices[x] = px[x * pixel_bytes];
          } else {
            matcher.map_row(px, width, static_cast<uint16_t>(8 * pixel_bytes), indices.data(), 256,
                            1);
          }
          SQZ_TRY(store(indices.data(), width));
        }
        return st::ok;
    }
    return st::ok;
  }
  Status store(const uint8_t* line, uint32_t count) {
    if (next_line < 0) return st::ok;
    return write_image_line(*record, line, next_line--, count);
  }
};

// Doubles the rows of a half-height source: decoded row k gives output rows 2k (the row) and
// 2k + 1 (the mean of rows k and k + 1; the last row repeats).
struct HalfHeight {
  bool active = false;
  int pixel_bytes = 3;
  size_t row = 0;
  std::vector<uint8_t> pending, pair;  // the last decoded row; an output pair
  bool has_pending = false;

  void mean(const uint8_t* a, const uint8_t* b, uint8_t* out) const {
    if (pixel_bytes == 2) {
      for (size_t i = 0; i < row; i += 2) {
        unsigned va = a[i] | a[i + 1] << 8, vb = b[i] | b[i + 1] << 8;
        unsigned v = 0;
        for (int shift : {0, 5, 10})
          v |= ((((va >> shift) & 31) + ((vb >> shift) & 31)) >> 1) << shift;
        out[i] = uint8_t(v), out[i + 1] = uint8_t(v >> 8);
      }
    } else {
      for (size_t i = 0; i < row; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
    }
  }
  Status feed(Sink& sink, const uint8_t* r) {
    if (has_pending) {
      std::memcpy(pair.data(), pending.data(), row);
      mean(pending.data(), r, pair.data() + row);
      if (Status s = sink.emit(pair.data(), 2); s != st::ok) return s;
    }
    std::memcpy(pending.data(), r, row);
    has_pending = true;
    return st::ok;
  }
  Status finish(Sink& sink) {
    if (!has_pending) return st::ok;
    std::memcpy(pair.data(), pending.data(), row);
    std::memcpy(pair.data() + row, pending.data(), row);
    return sink.emit(pair.data(), 2);
  }
};

}  // namespace

Status decompress_file(const std::string& source, const std::string& target, ImageRecord& record,
                       MemoryServices& services, OpenTarget open_target, WriteRows write_rows,
                       CloseTarget close_target) {
  DecodeSettings& ds = decode_settings;
  ds.palette_in_use = false;
  ds.top_down = false;
  const int16_t kind = ds.container_kind;
  const bool zunt = kind == 1, jfif = kind == 2;
  uint16_t x_origin = 0, y_origin = 0;
  uint8_t descriptor = 0;
  int components = 3;
  bool half = false;
  uint8_t palette[768] = {};

  uint32_t budget = 0;
  for (uint32_t size = kProbeStart; size > kProbeEnd; size -= 1024)
    if (platform::can_allocate(size)) {
      budget = size;
      break;
    }
  if (budget < kProbeReserve) return st::no_memory;
  budget -= kProbeReserve;

  platform::File file = platform::File::open_read(source);
  if (!file.is_open()) return st::source_open_failed;
  const bool streamed_24 = ds.store_in_record && ((ds.target_kind == 3 && ds.tiff_depth == 24) ||
                                                  (ds.target_kind == 5 && ds.bmp_depth == 24));
  platform::File out;
  if (!streamed_24) {
    out = platform::File::create(target);
    if (!out.is_open()) return st::target_create_failed;
  }
  FileReader reader;
  reader.file = &file;
  reader.buffer_size = std::min(budget / 4, kInputLimit);
  reader.buffer = allocate(reader.buffer_size);
  if (!reader.buffer) return st::no_memory;
  CodecParams p;
  p.memory_budget = budget - reader.buffer_size;
  ZuntTables zt;
  ContainerFacts facts;
  const int16_t container = zunt ? kContainerBare : jfif ? kContainerJfif : kContainerTiff;
  SQZ_TRY(read_container(container, file, reader, p, zt, facts));
  x_origin = facts.x_origin;
  y_origin = facts.y_origin;
  descriptor = facts.descriptor;
  ds.top_down = facts.top_down;
  half = facts.half_height;
  components = facts.components;
  ds.palette_in_use = facts.has_palette;
  std::memcpy(palette, facts.palette, sizeof palette);

  const int bytes = ds.output_pixel_bytes;
  if (bytes < 1 || bytes > 4) return st::bad_file;
  set_pixel_layout(p, bytes);

  DecodeInfo info;
  info.components = components;
  DecodeSource src{file_reader_callback, &reader};
  Decoder decoder;
  if (Status s = decoder.start(p, src, bytes, info); s != st::ok) {
    decoder.finish();
    return s;
  }
  // From here on the decoder is released on every path.
  bool failing = true;
  struct Release {
    Decoder& decoder;
    bool& failing;
    ~Release() {
      // Idle again after a failed band: abandoning answers not_in_progress then.
      if (failing) static_cast<void>(decoder.abandon());
      decoder.finish();
    }
  } release{decoder, failing};
  if (kind == 3) ds.top_down = info.top_down;
  components = info.components;

  // Band buffers: blocks of contiguous rows, or one allocation per row below 8 rows a block.
  const uint32_t width = p.width;
  const size_t row = size_t{width} * bytes;
  const uint32_t band_rows = p.band_height;
  uint32_t per_block = static_cast<uint32_t>(std::min<uint64_t>(
      std::min<uint32_t>(p.memory_budget, kRowBlockLimit) / std::max<size_t>(row, 1), band_rows));
  if (per_block <= 7) per_block = 1;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<uint8_t*> rows(band_rows);
  for (uint32_t k = 0; k < band_rows; k += per_block) {
    uint32_t n = std::min(per_block, band_rows - k);
    blocks.push_back(allocate(n * row));
    if (!blocks.back()) return st::row_buffers_failed;
    for (uint32_t i = 0; i < n; ++i) rows[k + i] = blocks.back().get() + i * row;
  }
  const uint32_t output_height = half ? 2u * p.height : p.height;

  if (out.is_open()) {
    TgaHeader h;
    h.image_type = 2;
    h.x_origin = x_origin, h.y_origin = y_origin;
    h.width = p.width;
    h.height = static_cast<uint16_t>(std::min<uint32_t>(output_height, 0xFFFF));
    h.depth = static_cast<uint8_t>(bytes * 8);
    h.descriptor = ds.top_down ? 0x20 : descriptor;
    uint8_t raw[kTgaHeaderSize];
    put_tga_header(h, raw);
    if (platform::write_split(out, raw, sizeof raw) != st::ok) return st::short_write;
  }
  if (components == 1) {
    for (int i = 0; i < 256; ++i)
      palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t(i);
    ds.palette_in_use = true;
  }
  if ((ds.target_kind == 3 && ds.tiff_depth > 8) || (ds.target_kind == 5 && ds.bmp_depth > 8))
    ds.palette_in_use = false;

  Rect band;
  if (Status s = decoder.next_band(rows.data(), band); s != st::ok) return s;

  Sink sink;
  sink.target = &out;
  sink.record = &record;
  sink.write_rows = write_rows;
  sink.width = width;
  sink.pixel_bytes = bytes;
  sink.grey = components == 1;
  sink.indices.resize(width + 4);
  struct CloseCallback {
    CloseTarget close;
    int handle = 0;
    ~CloseCallback() {
      if (close && handle > 0) close(handle);
    }
  } close_callback{close_target};
  bool record_created = false;
  struct ReleaseRecord {
    ImageRecord& record;
    bool& created;
    bool& failing;
    ~ReleaseRecord() {
      if (created && failing) free_image_store(record);
    }
  } release_record{record, record_created, failing};

  if (!ds.store_in_record) {
    sink.route = Route::tga_stream;
  } else if (ds.palette_in_use || !streamed_24) {
    const uint16_t bits = ds.palette_in_use ? 8 : 24;
    check_image_record(record);
    init_image_record(record, p.width, static_cast<uint16_t>(output_height), bits);
    record.format = format_id::tga;
    SQZ_TRY(allocate_image_store(record, memory_preference::extended, services));
    record_created = true;
    if (ds.palette_in_use) {
      std::memcpy(record.palette, palette, sizeof palette);
      record.palette_count = 256;
      sink.route = Route::record_palette;
    } else {
      record.colour_order = 1;
      sink.route = Route::record_24;
    }
    sink.next_line = static_cast<int32_t>(output_height) - 1;
  } else {
    if (!open_target) return st::no_callback;
    int handle = open_target(target, p.width, static_cast<uint16_t>(output_height), 24, nullptr,
                             ds.target_kind == 3 ? (ds.top_down ? 1 : -1) : 1);
    if (handle <= 0) return static_cast<Status>(handle);
    close_callback.handle = handle;
    sink.handle = handle;
    sink.route = Route::callback;
  }
  if (p.band_width != p.width) return st::no_memory;
  if (sink.route == Route::record_palette && !sink.grey) sink.matcher.build(palette, 256);

  HalfHeight doubling;
  doubling.active = half;
  doubling.pixel_bytes = bytes;
  doubling.row = row;
  if (half) {
    doubling.pending.assign(row, 0);
    doubling.pair.assign(2 * row, 0);
  }
  while (band.right >= band.left) {
    const uint32_t n = band.bottom - band.top + 1u;
    if (half) {
      for (uint32_t k = 0; k < n; ++k)
        if (Status s = doubling.feed(sink, rows[k]); s != st::ok) return s;
    } else {
      // Rows of a block are contiguous: hand over runs of them at once.
      for (uint32_t k = 0; k < n;) {
        uint32_t run = 1;
        while (k + run < n && rows[k + run] == rows[k] + run * row) ++run;
        if (Status s = sink.emit(rows[k], run); s != st::ok) return s;
        k += run;
      }
    }
    if (Status s = decoder.next_band(rows.data(), band); s != st::ok) return s;
  }
  if (half)
    if (Status s = doubling.finish(sink); s != st::ok) return s;
  failing = false;
  return st::ok;
}
