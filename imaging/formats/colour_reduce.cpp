/*
 * Turns pixels of more than 8 bits into palette indices in two passes over a record. The first
 * pass counts colour codes in a histogram, from which choose_palette makes the palette;
 * PaletteMatcher then sorts that palette's codes and fills a table with an answer for every code,
 * so that the second pass needs one lookup per pixel. Rows of pixels and rows of stored codes
 * enter by different functions but share the same histogram and table. compute_vga_palette needs
 * only the first pass, and for records of 8 bits or fewer it rearranges the palette they already
 * have.
 */
#include "imaging/formats/colour_reduce.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/base/allocate.h"
#include "imaging/base/byte_order.h"
#include "imaging/store/image_store.h"
#include "imaging/store/memory_providers.h"

namespace {

// Five bits of a value spread over every third bit: bit k goes to bit 3k + 1 (green), one higher
// for red, one lower for blue.
struct CodeTables {
  uint16_t red[32], green[32], blue[32];
  constexpr CodeTables() : red(), green(), blue() {
    // For v = 1 the codes are green 2, red 4 and blue 1; for v = 31 they are 0x2492, 0x4924 and
    // 0x1249, which together fill all 15 bits.
    for (int v = 0; v < 32; ++v) {
      uint16_t g = 0;
      for (int k = 0; k < 5; ++k)
        if (v & (1 << k)) g = static_cast<uint16_t>(g | (1 << (3 * k + 1)));
      green[v] = g;
      red[v] = static_cast<uint16_t>(g << 1);
      blue[v] = static_cast<uint16_t>(g >> 1);
    }
  }
};
constexpr CodeTables kCode;

// The same for whole 8-bit channels, whose low three bits do not count.
struct ByteCodeTables {
  uint16_t red[256], green[256], blue[256];
  constexpr ByteCodeTables() : red(), green(), blue() {
    for (int v = 0; v < 256; ++v) {
      red[v] = kCode.red[v >> 3];
      green[v] = kCode.green[v >> 3];
      blue[v] = kCode.blue[v >> 3];
    }
  }
};
constexpr ByteCodeTables kByteCode;

uint16_t code5(unsigned r5, unsigned g5, unsigned b5) {
  // The three tables use separate bits, so adding never carries and equals a bitwise OR. Each
  // argument must be below 32.
  return static_cast<uint16_t>(kCode.red[r5] + kCode.green[g5] + kCode.blue[b5]);
}

inline uint16_t byte_code(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint16_t>(kByteCode.red[red] + kByteCode.green[green] + kByteCode.blue[blue]);
}

// The colour code of pixel i of a row; false for depths without codes.
inline uint16_t pixel_code(const uint8_t* line, uint32_t i, uint16_t bits, uint8_t colour_order) {
  if (bits == 16) {
    // A 16-bit pixel holds red, green and blue in five bits each from bit 14 down; the top bit is
    // dropped and colour_order plays no part.
    uint16_t w = get_le16(line + 2 * i);
    return code5((w >> 10) & 31, (w >> 5) & 31, w & 31);
  }
  // A 32-bit pixel differs from a 24-bit one only in its stride, as its fourth byte is not read. A
  // nonzero colour_order means that blue comes first.
  const uint8_t* p = line + i * (bits / 8u);
  return colour_order ? byte_code(p[2], p[1], p[0]) : byte_code(p[0], p[1], p[2]);
}

bool has_codes(uint16_t bits) {
  return bits == 16 || bits == 24 || bits == 32;
}

// Code i of a row of colour codes; only 15 bits are a code.
inline uint16_t stored_code(const uint8_t* codes, uint32_t i) {
  // The mask also keeps the result a valid index into the histogram and the answer table, both of
  // kColourCodes entries.
  return static_cast<uint16_t>(get_le16(codes + 2 * i) & (kColourCodes - 1));
}

inline void add_to(uint16_t* histogram, uint16_t code) {
  uint16_t& counter = histogram[code];
  // Stops at 65535, since a wrap to 0 would make a very common colour look absent to
  // choose_palette.
  if (counter != 0xFFFF) ++counter;
}

bool holds_codes(const ImageRecord& r) {
  return (r.flags & image_flag::colour_codes) != 0;
}

std::unique_ptr<uint16_t[]> new_histogram() {
  return try_make_unique<uint16_t[]>(kColourCodes);
}

struct Interval {
  uint16_t first, last;
};

}  // namespace

uint16_t colour_code(uint8_t red, uint8_t green, uint8_t blue) {
  return byte_code(red, green, blue);
}

void decode_colour_code(uint16_t code, uint8_t rgb[3]) {
  uint8_t r = 0, g = 0, b = 0;
  // Undoes the interleaving: code 0x4924 has only the red bits set, so r becomes 31 and the result
  // is 248, 0, 0.
  for (int k = 0; k < 5; ++k) {
    if (code & (1 << (3 * k + 2))) r = static_cast<uint8_t>(r | (1 << k));
    if (code & (1 << (3 * k + 1))) g = static_cast<uint8_t>(g | (1 << k));
    if (code & (1 << (3 * k))) b = static_cast<uint8_t>(b | (1 << k));
  }
  rgb[0] = static_cast<uint8_t>(r << 3);
  rgb[1] = static_cast<uint8_t>(g << 3);
  rgb[2] = static_cast<uint8_t>(b << 3);
}

template <int pixel_bytes>
void codes_of(const uint8_t* row, uint32_t width, uint8_t* codes) {
  for (uint32_t i = 0; i < width; ++i, row += pixel_bytes)
    put_le16(codes + 2 * i, byte_code(row[2], row[1], row[0]));
}

void colour_codes_of_row(const uint8_t* row, uint32_t width, int pixel_bytes, uint8_t* codes) {
  if (pixel_bytes == 3)
    codes_of<3>(row, width, codes);
  else if (pixel_bytes == 4)
    codes_of<4>(row, width, codes);
}

void count_colours(const uint8_t* line, uint32_t width, uint16_t bits, uint16_t* histogram,
                   uint8_t colour_order) {
  if (!has_codes(bits)) return;
  for (uint32_t i = 0; i < width; ++i) add_to(histogram, pixel_code(line, i, bits, colour_order));
}

void count_colour_codes(const uint8_t* codes, uint32_t width, uint16_t* histogram) {
  for (uint32_t i = 0; i < width; ++i) add_to(histogram, stored_code(codes, i));
}

// Works in four steps: cut the used codes into runs, split wide runs, average each run, then fill
// what is missing with midpoints. The palette needs room for three bytes per wanted entry, at most
// 768.
int choose_palette(uint32_t pixels, const uint16_t* histogram, uint32_t codes, uint8_t* palette,
                   int wanted) {
  if (wanted <= 0) return 0;
  wanted = std::min(wanted, 256);
  codes = std::min(codes, kColourCodes);
  // A 256th of the pixels: 640 x 480 gives 1200. Below 512 pixels the target is 0 or 1, so each
  // run is a single used code.
  const uint32_t target = pixels >> 8;

  // Initial intervals of roughly the target population along the curve.
  std::vector<Interval> intervals;
  uint32_t c = 0;
  while (c < codes && static_cast<int>(intervals.size()) < wanted) {
    while (c < codes && histogram[c] == 0) ++c;
    // Only unused codes were left, and histogram[c] would lie past the end.
    if (c == codes) break;
    uint32_t first = c;
    // Each run starts at a used code, and c then stands one past its last code, hence c - 1 below.
    uint32_t population = histogram[c++];
    while (population < target && c < codes) population += histogram[c++];
    intervals.push_back({static_cast<uint16_t>(first), static_cast<uint16_t>(c - 1)});
  }

  // Split the widest intervals while entries are missing.
  while (static_cast<int>(intervals.size()) < wanted && !intervals.empty()) {
    size_t widest = 0;
    for (size_t i = 1; i < intervals.size(); ++i)
      if (intervals[i].last - intervals[i].first > intervals[widest].last - intervals[widest].first)
        widest = i;
    // A copy, because the insertion below may move the vector's storage.
    Interval w = intervals[widest];
    // If the widest run spans fewer than eight codes, so do all the others. A run 0..7 is still
    // split, into 0..3 and 4..7.
    if (w.last - w.first < 7) break;
    uint16_t mid = static_cast<uint16_t>((w.first + w.last) / 2);
    intervals[widest].last = mid;
    // Inserting right behind the first half keeps the runs in curve order, on which the neighbour
    // comparison of the last step relies.
    intervals.insert(intervals.begin() + static_cast<long>(widest) + 1,
                     {static_cast<uint16_t>(mid + 1), w.last});
  }

  // One entry per interval that holds pixels: the population-weighted mean of its colours.
  int count = 0;
  for (const Interval& in : intervals) {
    // 64 bits are needed: 32768 full counters times 248 exceed 32 bits.
    uint64_t sum[3] = {0, 0, 0}, weight = 0;
    for (uint32_t k = in.first; k <= in.last; ++k) {
      if (histogram[k] == 0) continue;
      uint8_t rgb[3];
      decode_colour_code(static_cast<uint16_t>(k), rgb);
      for (int ch = 0; ch < 3; ++ch) sum[ch] += uint64_t{histogram[k]} * rgb[ch];
      weight += histogram[k];
    }
    // Splitting can leave a half without pixels; it gives no entry and would divide by zero.
    if (weight == 0) continue;
    // Rounded down: three pixels of red 8 and one of red 16 give 40 / 4 = 10.
    for (int ch = 0; ch < 3; ++ch) palette[3 * count + ch] = static_cast<uint8_t>(sum[ch] / weight);
    ++count;
  }

  // Fill between the most distant neighbours.
  while (count < wanted && count >= 2) {
    int best = 0, best_distance = -1;
    for (int j = 0; j + 1 < count; ++j) {
      const uint8_t* a = palette + 3 * j;
      int d = std::abs(a[0] - a[3]) + std::abs(a[1] - a[4]) + std::abs(a[2] - a[5]);
      if (d > best_distance) {
        best_distance = d;
        best = j;
      }
    }
    // At a distance of 0 or 1 the midpoint would only repeat one of its neighbours.
    if (best_distance < 2) break;
    // Opens a gap behind best; count is still below wanted, so the last entry has room to move up.
    // Red values 0 and 248 then get 124 between them.
    std::memmove(palette + 3 * (best + 2), palette + 3 * (best + 1),
                 3 * static_cast<size_t>(count - best - 1));
    for (int ch = 0; ch < 3; ++ch)
      palette[3 * (best + 1) + ch] =
          static_cast<uint8_t>((palette[3 * best + ch] + palette[3 * (best + 2) + ch]) >> 1);
    ++count;
  }
  return count;
}

PaletteMatcher::PaletteMatcher() : answer_(new uint8_t[kColourCodes]()) {}

void PaletteMatcher::build(const uint8_t* palette, int count) {
  count = std::clamp(count, 0, 256);
  // Entries are inserted one by one into the sorted code_, with index_ moved in step, so that
  // index_[k] stays the palette position of code_[k].
  size_ = 0;
  for (int i = 0; i < count; ++i) {
    uint16_t c = colour_code(palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);
    // After any equal codes, so that among equal colours the earlier entry comes first.
    int at = static_cast<int>(std::upper_bound(code_, code_ + size_, c) - code_);
    std::memmove(code_ + at + 1, code_ + at, sizeof(uint16_t) * (size_ - at));
    std::memmove(index_ + at + 1, index_ + at, static_cast<size_t>(size_ - at));
    code_[at] = c;
    index_[at] = static_cast<uint8_t>(i);
    ++size_;
  }
  // The answers belong to the previous palette, and an equal count would otherwise let them be
  // used again.
  mapped_count_ = -1;
}

uint8_t PaletteMatcher::index_at(int i) const {
  // The limit is the array, not size_; compute_vga_palette builds with 256 entries, so each slot
  // it asks for is filled.
  return index_[std::clamp(i, 0, 255)];
}

// The search of map row: binary search, then the nearer neighbour by code XOR.
uint8_t PaletteMatcher::search(uint16_t c, int count) const {
  int low = 0, high = count - 1, middle = 0;
  while (low <= high) {
    middle = (low + high) / 2;
    if (code_[middle] == c) return index_[middle];
    if (c > code_[middle])
      low = middle + 1;
    else
      high = middle - 1;
  }
  // Without an exact match, the last probe lies next to the place where c would be inserted, so
  // only it and its two neighbours are compared. It keeps its place on a tie.
  int pos = middle;
  // XOR weighs the highest differing bit, not the difference: with codes 7 and 12, code 8 goes to
  // 12, as 8 ^ 12 is 4 but 8 ^ 7 is 15.
  auto distance = [&](int k) { return static_cast<unsigned>(code_[k] ^ c); };
  bool has_before = pos > 0, has_after = pos + 1 < count;
  if (has_before && (!has_after || distance(pos - 1) < distance(pos + 1))) {
    if (distance(pos - 1) < distance(pos)) pos = pos - 1;
  } else if (has_after && distance(pos + 1) < distance(pos)) {
    pos = pos + 1;
  }
  return index_[pos];
}

void PaletteMatcher::build_answers(int count) {
  for (uint32_t c = 0; c < kColourCodes; ++c)
    answer_[c] = count > 0 ? search(static_cast<uint16_t>(c), count) : 0;
  mapped_count_ = count;
}

const uint8_t* PaletteMatcher::answers(int count) {
  count = std::clamp(count, 0, size_);
  // The table is rebuilt only when the count changes, at a cost of 32768 searches, so callers
  // should keep to one count for all rows of a picture.
  if (mapped_count_ != count) build_answers(count);
  return answer_.get();
}

void PaletteMatcher::map_row(const uint8_t* line, uint32_t width, uint16_t bits, uint8_t* out,
                             int count, uint8_t colour_order) {
  if (!has_codes(bits)) return;
  const uint8_t* answer = answers(count);
  for (uint32_t i = 0; i < width; ++i) out[i] = answer[pixel_code(line, i, bits, colour_order)];
}

void PaletteMatcher::map_codes(const uint8_t* codes, uint32_t width, uint8_t* out, int count) {
  const uint8_t* answer = answers(count);
  for (uint32_t i = 0; i < width; ++i) out[i] = answer[stored_code(codes, i)];
}

// Adds to what the histogram already holds, so the caller provides it cleared.
Status count_record_colours(ImageRecord& record, uint16_t* histogram) {
  auto line = try_make_unique<uint8_t[]>(record.bytes_per_line + 20);
  if (!line) return st::no_memory;
  const bool codes = holds_codes(record);
  for (int32_t y = 0; y < record.height; ++y) {
    SQZ_TRY(read_image_line(record, line.get(), y, record.bytes_per_line));
    if (codes)
      count_colour_codes(line.get(), record.width, histogram);
    else
      count_colours(line.get(), record.width, record.bits_per_pixel, histogram,
                    record.colour_order);
  }
  return st::ok;
}

Status reduce_to_256_colours(ImageRecord& source, ImageRecord& destination, int wanted,
                             MemoryServices& services) {
  // The destination is not even initialised in this case, so a caller must check the depth before
  // using it.
  if (source.bits_per_pixel <= 8) return st::ok;
  init_image_record(destination, source.width, source.height, 8);
  destination.orientation = source.orientation;
  destination.format = source.format;
  destination.x_position = source.x_position;
  destination.y_position = source.y_position;
  destination.source_name = source.source_name;
  destination.source_size = source.source_size;
  destination.colour_order = 0;
  destination.flags |= image_flag::reduced;
  SQZ_TRY(allocate_image_store(destination, memory_preference::extended, services));
  // The destination is released again on every failure below.
  struct Release {
    // The destructor runs on every return, so the early returns below need no clean-up of their
    // own. It is set up only after the store has been allocated.
    ImageRecord& record;
    bool done = false;
    ~Release() {
      if (!done) free_image_store(record);
    }
  } release{destination};

  auto histogram = new_histogram();
  auto in = try_make_unique<uint8_t[]>(source.bytes_per_line + 20);
  auto out = try_make_unique<uint8_t[]>(destination.bytes_per_line + 20);
  PaletteMatcher matcher;
  if (!histogram || !in || !out) return st::no_memory;
  SQZ_TRY(count_record_colours(source, histogram.get()));
  uint8_t palette[768] = {};
  int count = choose_palette(uint32_t{source.width} * source.height, histogram.get(), kColourCodes,
                             palette, wanted);
  // Copies all 768 bytes, so entries from count on are black.
  std::memcpy(destination.palette, palette, sizeof palette);
  matcher.build(destination.palette, count);
  const bool codes = holds_codes(source);
  for (int32_t y = 0; y < source.height; ++y) {
    // The source is read a second time, as the palette is known only once all its lines have been
    // counted.
    SQZ_TRY(read_image_line(source, in.get(), y, source.bytes_per_line));
    if (codes)
      matcher.map_codes(in.get(), source.width, out.get(), count);
    else
      matcher.map_row(in.get(), source.width, source.bits_per_pixel, out.get(), count,
                      source.colour_order);
    SQZ_TRY(write_image_line(destination, out.get(), y, destination.bytes_per_line));
  }
  // Must stay behind the last write: once set, the destination's store remains with the caller.
  release.done = true;
  return st::ok;
}

Status compute_vga_palette(ImageRecord& r, uint8_t* palette) {
  if (r.bits_per_pixel >= 9) {
    auto histogram = new_histogram();
    if (!histogram) return st::no_memory;
    SQZ_TRY(count_record_colours(r, histogram.get()));
    // The palette takes as many entries as the picture's colours give; the rest stay as given.
    static_cast<void>(
        choose_palette(uint32_t{r.width} * r.height, histogram.get(), kColourCodes, palette, 256));
    return st::ok;
  }
  uint8_t copy[768];
  // The loop reads from a copy, so palette may be the record's own.
  std::memcpy(copy, r.palette, sizeof copy);
  PaletteMatcher matcher;
  matcher.build(copy, 256);
  // With 256 entries built, index_at gives each index exactly once, so every entry of palette is
  // written.
  for (int i = 0; i < 256; ++i) std::memcpy(palette + 3 * matcher.index_at(i), copy + 3 * i, 3);
  return st::ok;
}
