// The GIF row source against the record it replaces: for image data as encoders write it (a
// clear code whenever the table fills, none at all, late ones, one every few codes), interlaced
// or not, whole, cut or damaged, the rows GifFileRows delivers in either order, read one after
// another or at their places from several threads, are the rows of the loaded record, and the
// damage note is the reader's.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/lzw.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/store_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A GIF of one image whose data is the given LZW stream, in sub-blocks of block bytes.
Bytes gif_of(uint16_t w, uint16_t h, int root, const Bytes& data, bool interlaced = false,
             size_t block = 255) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  b.resize(13);
  put_le16(&b[6], w);
  put_le16(&b[8], h);
  b[10] = 0x87;  // a global table of 256 entries
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  b.insert(b.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
  GifImage image;
  image.width = w;
  image.height = h;
  image.packed = interlaced ? 0x40 : 0;
  uint8_t descriptor[kGifImageSize];
  put_gif_image(image, descriptor);
  b.push_back(kGifImageSeparator);
  b.insert(b.end(), descriptor, descriptor + sizeof descriptor);
  b.push_back(uint8_t(root));
  for (size_t at = 0; at < data.size(); at += block) {
    const size_t n = std::min(block, data.size() - at);
    b.push_back(uint8_t(n));
    b.insert(b.end(), data.begin() + long(at), data.begin() + long(at + n));
  }
  b.push_back(0);
  b.push_back(kGifTrailer);
  return b;
}

// Codes of root + 1 bits, least significant bit first, as the old "uncompressed" writers put them:
// every pixel its own root code, a clear code every `every` codes, so the width never grows.
Bytes every_few_clears(const Bytes& pixels, int root, size_t every) {
  Bytes out;
  uint64_t acc = 0;
  int bits = 0;
  const int width = root + 1;
  const uint32_t clear = 1u << root;
  auto put = [&](uint32_t code) {
    acc |= uint64_t{code} << bits;
    for (bits += width; bits >= 8; bits -= 8, acc >>= 8) out.push_back(uint8_t(acc));
  };
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % every == 0) put(clear);
    put(pixels[i] & (clear - 1));
  }
  put(clear + 1);
  if (bits > 0) out.push_back(uint8_t(acc));
  return out;
}

Bytes noise(size_t n, uint32_t values, uint32_t seed, int run = 1) {
  Bytes p(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    if (i % size_t(run) == 0) x = x * 1103515245 + 12345;
    p[i] = uint8_t((x >> 16) % values);
  }
  return p;
}

struct Delivered {
  Status status = st::failed;
  bool at_places = false;  // the rows could be read at their places
  SourceFacts facts;
  Bytes rows;
  std::string note;
};

// The rows as the record route gives them: the record loaded, then its RecordRows.
Delivered through_record(const std::string& path, RowOrder order) {
  Delivered d;
  ImageRecord r;
  DamageNote note;
  d.status = open_gif_for_compression(path, r, memory_preference::extended, services(), &note);
  if (d.status != st::ok) return d;
  RecordRows rows(r);
  d.status = rows.start(d.facts, order);
  d.rows.resize(size_t{d.facts.width} * 3 * d.facts.height);
  if (d.status == st::ok && !d.rows.empty())
    d.status = rows.read_rows(d.rows.data(), d.facts.height);
  d.note = note.any() ? note.what() : "";
  free_image_store(r);
  return d;
}

enum class Reading { in_bands, at_places_by_threads };

// The rows of a started source: bands of 7 rows one after another, or pieces of 1 to 9 rows in
// a shuffled order, read by four threads at once (in bands where the rows cannot be read at
// their places).
void read_all(GifFileRows& rows, Reading how, Delivered& d) {
  const uint32_t h = d.facts.height;
  const size_t row_bytes = size_t{d.facts.width} * 3;
  d.rows.resize(row_bytes * h);
  d.at_places = rows.reads_rows_at();
  if (how == Reading::in_bands || !d.at_places) {
    for (uint32_t y = 0; y < h && d.status == st::ok; y += 7)
      d.status = rows.read_rows(d.rows.data() + row_bytes * y, std::min(7u, h - y));
    return;
  }
  std::vector<std::pair<uint32_t, uint32_t>> pieces;
  for (uint32_t y = 0, k = 0; y < h; ++k) {
    const uint32_t n = std::min(1 + k % 9, h - y);
    pieces.emplace_back(y, n);
    y += n;
  }
  std::shuffle(pieces.begin(), pieces.end(), std::mt19937(5));
  std::vector<Status> results(4, st::ok);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < pieces.size(); i += 4) {
        std::vector<uint8_t*> at(pieces[i].second);
        for (uint32_t j = 0; j < pieces[i].second; ++j)
          at[j] = d.rows.data() + row_bytes * (pieces[i].first + j);
        const Status s = rows.read_rows_at(pieces[i].first, at.data(), pieces[i].second);
        if (s != st::ok) results[t] = s;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (Status s : results)
    if (s != st::ok) d.status = s;
}

// The rows as GifFileRows gives them, and its note once they are read (rows that come top row
// first are walked to as they are asked for).
Delivered through_source(const std::string& path, RowOrder order, Reading how) {
  Delivered d;
  DamageNote note;
  GifFileRows rows(path, platform::File::open_read(path), services(), &note);
  d.status = rows.start(d.facts, order);
  if (d.status == st::ok) read_all(rows, how, d);
  d.note = note.any() ? note.what() : "";
  return d;
}

// Every order and reading gives the record route's rows, facts and note; at_places tells whether
// the rows could be read at their places bottom row first (else the source loaded a record; top
// row first, it goes on without more full tables).
void expect_record_rows(const std::string& path, bool at_places = true) {
  for (RowOrder order : {RowOrder::source, RowOrder::top_first}) {
    SCOPED_TRACE(order == RowOrder::source ? "bottom row first" : "top row first");
    const Delivered want = through_record(path, order);
    for (Reading how : {Reading::in_bands, Reading::at_places_by_threads}) {
      SCOPED_TRACE(how == Reading::in_bands ? "in bands" : "at places by threads");
      const Delivered got = through_source(path, order, how);
      ASSERT_EQ(got.status, want.status);
      EXPECT_EQ(got.note, want.note);
      if (want.status != st::ok) continue;
      EXPECT_EQ(got.at_places, at_places || order == RowOrder::top_first);
      EXPECT_EQ(got.facts.width, want.facts.width);
      EXPECT_EQ(got.facts.height, want.facts.height);
      EXPECT_EQ(got.facts.depth, want.facts.depth);
      EXPECT_EQ(got.facts.top_down, want.facts.top_down);
      EXPECT_EQ(got.facts.descriptor, want.facts.descriptor);
      EXPECT_TRUE(got.rows == want.rows) << "the rows differ";
    }
  }
}

struct Case {
  const char* name;
  uint16_t width, height;
  int root;
  Bytes data;
  bool interlaced = false;
};

std::vector<Case> streams() {
  std::vector<Case> cases;
  const Bytes busy = noise(300 * 200, 256, 3);
  const Bytes runs = noise(300 * 200, 16, 9, 7);
  const Bytes flat(500 * 400, 5);  // strings thousands of values long
  // A clear code whenever the table fills (giflib, ImageMagick, Pillow's own writer).
  cases.push_back({"clear when full", 300, 200, 8, lzw_strip(gif_lzw(8), busy)});
  cases.push_back({"clear when full, runs", 300, 200, 4, lzw_strip(gif_lzw(4), runs)});
  cases.push_back({"clear when full, interlaced", 300, 200, 8, lzw_strip(gif_lzw(8), busy), true});
  cases.push_back({"flat", 500, 400, 8, lzw_strip(gif_lzw(8), flat)});
  // No clear code once the table is full, or one long after.
  cases.push_back({"no clear code", 300, 200, 8,
                   lzw_stream_clearing_late(gif_lzw(8), busy.data(), busy.size())});
  cases.push_back({"no clear code, interlaced", 300, 200, 8,
                   lzw_stream_clearing_late(gif_lzw(8), busy.data(), busy.size()), true});
  cases.push_back({"no clear code, flat", 500, 400, 2,
                   lzw_stream_clearing_late(gif_lzw(2), flat.data(), flat.size())});
  cases.push_back({"clear 3000 codes late", 300, 200, 8,
                   lzw_stream_clearing_late(gif_lzw(8), busy.data(), busy.size(), 3000)});
  cases.push_back({"clear 5 codes late, roots of 11 bits", 300, 200, 11,
                   lzw_stream_clearing_late(gif_lzw(11), busy.data(), busy.size(), 5)});
  // A clear code every 254 codes, the width never growing.
  cases.push_back({"every 254 codes", 300, 200, 8, every_few_clears(busy, 8, 254)});
  // More long stretches of a full table than the source keeps tables of: loaded instead.
  const Bytes many = noise(400 * 300, 256, 11);
  cases.push_back({"many full tables", 400, 300, 8,
                   lzw_stream_clearing_late(gif_lzw(8), many.data(), many.size(), 1500)});
  // Rows of one pixel, and rows wider than a sub-block's strings.
  const Bytes column = noise(4000, 4, 17, 3);
  cases.push_back({"one pixel wide", 1, 4000, 2, lzw_strip(gif_lzw(2), column)});
  cases.push_back({"wide, few rows", 2000, 3, 8, lzw_strip(gif_lzw(8), noise(6000, 256, 2))});
  return cases;
}

}  // namespace

TEST(GifFileRows, GiveTheLoadedRecordsRowsForEveryKindOfStream) {
  ScratchDir dir;
  for (const Case& c : streams()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.data.empty());
    write_file(dir.file("s.gif"), gif_of(c.width, c.height, c.root, c.data, c.interlaced));
    expect_record_rows(dir.file("s.gif"), std::string(c.name) != "many full tables");
  }
}

// Cut anywhere, or stopped early by an end code or a bad code, the data gives the record's rows
// (the rows the data does not reach in index 0's colour) and the reader's note.
TEST(GifFileRows, DamagedDataGivesTheRecordsRowsAndNote) {
  ScratchDir dir;
  const Bytes busy = noise(120 * 90, 256, 21);
  const Bytes runs = noise(120 * 90, 8, 23, 5);
  const Bytes long_runs = noise(3 * 1500, 2, 29, 40);
  // Rows of 3 pixels of long strings: where the data ends, what is decoded past the row in hand
  // may hold whole rows, which the reader leaves out.
  struct Stream {
    const char* name;
    uint16_t width, height;
    int root;
    Bytes data;
    bool interlaced;
  } kinds[] = {
      {"clear when full", 120, 90, 8, lzw_strip(gif_lzw(8), busy), false},
      {"no clear code", 120, 90, 8, lzw_stream_clearing_late(gif_lzw(8), busy.data(), busy.size()),
       true},
      {"runs of 3 bits", 120, 90, 3, lzw_strip(gif_lzw(3), runs), false},
      {"narrow rows of long strings", 3, 1500, 2, lzw_strip(gif_lzw(2), long_runs), false},
  };
  int cut_files = 0, noted = 0;
  for (const Stream& k : kinds) {
    SCOPED_TRACE(k.name);
    const Bytes whole = gif_of(k.width, k.height, k.root, k.data, k.interlaced, 100);
    // Cut at every 61st length (every length of short data), and at each of the last bytes.
    std::set<size_t> cuts;
    const size_t step = k.data.size() < 1000 ? 1 : 61;
    for (size_t n = 800; n < whole.size(); n += step) cuts.insert(n);
    for (size_t back = 1; back <= 12; ++back) cuts.insert(whole.size() - back);
    for (size_t n : cuts) {
      SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
      write_file(dir.file("c.gif"), Bytes(whole.begin(), whole.begin() + long(n)));
      expect_record_rows(dir.file("c.gif"));
      ++cut_files;
      DamageNote note;
      ImageRecord r;
      ASSERT_EQ(read_gif(dir.file("c.gif"), r, kGifLoadLines, memory_preference::extended, 0, 0,
                         services(), &note),
                st::ok);
      if (note.any()) ++noted;
    }
    // An end code early, a code past the table's end, a first code that is no root.
    for (size_t at : {size_t{50}, k.data.size() / 2, k.data.size() - 20}) {
      for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE("damage " + std::to_string(variant) + " at byte " + std::to_string(at));
        Bytes data = k.data;
        const uint8_t patch[] = {0xFF, 0x00, 0x55};
        data[at] = patch[variant];
        data[at + 1] ^= uint8_t(0x5A * variant + 1);
        write_file(dir.file("d.gif"), gif_of(k.width, k.height, k.root, data, k.interlaced));
        expect_record_rows(dir.file("d.gif"));
      }
    }
  }
  EXPECT_GT(cut_files, 150);
  EXPECT_GT(noted, 100);
}

TEST(GifFileRows, RefusesWhatTheReaderRefuses) {
  ScratchDir dir;
  const Bytes good = gif_of(10, 10, 2, lzw_strip(gif_lzw(2), Bytes(100, 1)));
  Bytes bad_root = good;
  bad_root[13 + 768 + 8 + 10] = 12;
  Bytes huge = good;
  put_le16(&huge[13 + 768 + 8 + 5], 65535);
  put_le16(&huge[13 + 768 + 8 + 7], 65535);
  const std::pair<Bytes, Status> cases[] = {
      {Bytes(good.begin(), good.begin() + 40), st::short_read},
      {bad_root, st::bad_file},
      {huge, st::bad_file},
      {Bytes{'N', 'O', 'P', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, st::bad_file},
  };
  for (const auto& [bytes, status] : cases) {
    write_file(dir.file("r.gif"), bytes);
    ImageRecord r;
    EXPECT_EQ(read_gif(dir.file("r.gif"), r, 0, memory_preference::extended, 0, 0, services()),
              status);
    GifFileRows rows(dir.file("r.gif"), platform::File::open_read(dir.file("r.gif")), services());
    SourceFacts facts;
    EXPECT_EQ(rows.start(facts, RowOrder::source), status);
  }
}

TEST(GifFileRows, InterlacedIndexIsTheInverseOfTheInterlacedRow) {
  for (uint32_t h = 1; h <= 100; ++h)
    for (uint32_t k = 0; k < h; ++k)
      ASSERT_EQ(gif_interlaced_index(gif_interlaced_row(k, h), h), k);
}
