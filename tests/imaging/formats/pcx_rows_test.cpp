// PcxFileRows against the route it replaces: the rows RecordRows gives of the record read_pcx
// loads, byte for byte, in both orders, read one after another in bands of any size or at their
// places in any order; the same statuses and damage notes as the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "imaging/formats/pcx.h"
#include "imaging/formats/record_rows.h"
#include "imaging/formats/run_length.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

// A PCX file of bits x planes, width x height, of the given coded bytes, with the 256-colour
// palette at the end for one 8-bit plane.
Bytes pcx_of(uint8_t planes, uint16_t width, uint16_t height, uint16_t bytes_per_line,
             const Bytes& coded) {
  Bytes b = pcx_file(5, 1, 8, planes, width, height);
  le16(b, 66, bytes_per_line);
  b.insert(b.end(), coded.begin(), coded.end());
  if (planes == 1) {
    b.push_back(0x0C);
    for (int i = 0; i < 768; ++i) b.push_back(static_cast<uint8_t>(i * 37 + 5));
  }
  return b;
}

// Lines of random bytes with stretches of repeats, coded as one stream whose runs go on across
// line ends (cross) or line by line; now and then a run of nothing (0xC0, v).
Bytes coded_picture(size_t bytes, bool cross, size_t line_bytes, std::mt19937& random) {
  Bytes raw(bytes);
  for (size_t i = 0; i < bytes;) {
    const size_t n = std::min<size_t>(bytes - i, 1 + random() % 90);
    const bool repeat = random() % 3 == 0;
    const uint8_t v = static_cast<uint8_t>(random());
    for (size_t k = 0; k < n; ++k) raw[i + k] = repeat ? v : static_cast<uint8_t>(random());
    i += n;
  }
  Bytes coded, out(2 * std::max<size_t>(bytes, 1));
  const size_t piece = cross ? bytes : line_bytes;
  for (size_t at = 0; at < bytes; at += piece) {
    const size_t n = std::min(piece, bytes - at);
    const size_t m = pcx_encode_line(raw.data() + at, n, out.data());
    coded.insert(coded.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(m));
    if (random() % 4 == 0) coded.insert(coded.end(), {0xC0, 0x99});
  }
  return coded;
}

// All the rows of a source, read in bands of random height.
Bytes rows_in_bands(RowSource& source, RowOrder order, std::mt19937& random, SourceFacts& facts) {
  EXPECT_EQ(source.start(facts, order), st::ok);
  const size_t row = size_t{facts.width} * 3;
  Bytes all(row * facts.height);
  for (uint32_t y = 0; y < facts.height;) {
    const uint32_t n = std::min<uint32_t>(facts.height - y, 1 + random() % 70);
    EXPECT_EQ(source.read_rows(all.data() + y * row, n), st::ok);
    y += n;
  }
  return all;
}

// All the rows read at their places, pieces of random height taken in reverse order, then
// skipped over, and the read_rows after them short.
Bytes rows_at_places(PcxFileRows& source, RowOrder order, std::mt19937& random) {
  SourceFacts facts;
  EXPECT_EQ(source.start(facts, order), st::ok);
  EXPECT_TRUE(source.reads_rows_at());
  const size_t row = size_t{facts.width} * 3;
  Bytes all(row * facts.height);
  std::vector<std::pair<uint32_t, uint32_t>> pieces;
  for (uint32_t y = 0; y < facts.height;) {
    const uint32_t n = std::min<uint32_t>(facts.height - y, 1 + random() % 40);
    pieces.emplace_back(y, n);
    y += n;
  }
  std::reverse(pieces.begin(), pieces.end());
  for (const auto& [first, n] : pieces) {
    std::vector<uint8_t*> places(n);
    for (uint32_t i = 0; i < n; ++i) places[i] = all.data() + (first + i) * row;
    EXPECT_EQ(source.read_rows_at(first, places.data(), n), st::ok);
  }
  EXPECT_EQ(source.skip_rows(facts.height), st::ok);
  uint8_t* one = all.data();
  EXPECT_EQ(source.read_rows_at(facts.height, &one, 1), st::short_read);
  EXPECT_EQ(source.read_rows(all.data(), 1), st::short_read);
  return all;
}

struct Compared {
  Status status;
  bool damage_noted;
};

// Compares the two routes on one file in both orders; the reader's status and note.
Compared compare_routes(const std::string& path, std::mt19937& random) {
  ImageRecord record;
  DamageNote read_note;
  const Status read =
      open_pcx_for_compression(path, record, memory_preference::extended, services(), &read_note);
  DamageNote note;
  PcxFileRows rows(path, platform::File{}, &note);
  const Status opened = rows.open();
  EXPECT_EQ(opened, read);
  EXPECT_EQ(note.any(), read_note.any());
  if (read_note.any()) {
    EXPECT_STREQ(note.what(), read_note.what());
  }
  if (read != st::ok) return {read, false};
  for (RowOrder order : {RowOrder::source, RowOrder::top_first}) {
    SCOPED_TRACE(order == RowOrder::source ? "source order" : "top row first");
    RecordRows loaded(record);
    SourceFacts want, got;
    const Bytes expected = rows_in_bands(loaded, order, random, want);
    EXPECT_EQ(rows_in_bands(rows, order, random, got), expected);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.depth, want.depth);
    EXPECT_EQ(got.grey, want.grey);
    EXPECT_EQ(got.top_down, want.top_down);
    EXPECT_EQ(got.descriptor, want.descriptor);
    EXPECT_EQ(rows_at_places(rows, order, random), expected);
  }
  free_image_store(record);
  return {read, read_note.any()};
}

}  // namespace

// Pictures of one 8-bit plane, three and four colour planes, lines padded or not, runs across
// line ends or not, whole or cut anywhere (in a run, in a literal stretch, after a run's
// header): each gives RecordRows' rows of the loaded record, and the reader's note when cut.
TEST(PcxFileRows, GiveTheLoadedRecordsRowsInBothOrders) {
  ScratchDir dir;
  std::mt19937 random(27);
  struct Shape {
    uint8_t planes;
    uint16_t width, height, bytes_per_line;
  } shapes[] = {{1, 1, 1, 1},     {1, 333, 211, 334}, {1, 97, 300, 97}, {3, 301, 203, 302},
                {3, 64, 64, 64},  {4, 157, 99, 157},  {3, 1, 130, 1},   {1, 5, 90, 200},
                {3, 700, 9, 700}, {4, 2, 2, 2}};
  int cut_files = 0;
  for (const Shape& s : shapes) {
    for (bool cross : {false, true}) {
      const size_t line_bytes = size_t{s.bytes_per_line} * s.planes;
      const Bytes coded = coded_picture(line_bytes * s.height, cross, line_bytes, random);
      // Whole, then cut at a random place and just behind a run's header.
      std::vector<size_t> lengths = {coded.size(), coded.size() * (30 + random() % 60) / 100};
      for (size_t k = coded.size() / 2; k-- > 0;)
        if (coded[k] >= 0xC0) {
          lengths.push_back(k + 1);
          break;
        }
      for (size_t length : lengths) {
        SCOPED_TRACE(std::to_string(s.planes) + " planes " + std::to_string(s.width) + " x " +
                     std::to_string(s.height) + (cross ? " across lines" : "") + ", " +
                     std::to_string(length) + " of " + std::to_string(coded.size()) + " bytes");
        const std::string path = dir.file("p.pcx");
        write_file(path, pcx_of(s.planes, s.width, s.height, s.bytes_per_line,
                                Bytes(coded.begin(), coded.begin() + length)));
        const Compared c = compare_routes(path, random);
        if (length == coded.size()) {
          EXPECT_FALSE(c.damage_noted);
        }
        if (c.damage_noted) ++cut_files;
      }
    }
  }
  EXPECT_GE(cut_files, 10);
}

// Every sample PCX of 8 bits or more gives the record's rows; the others are refused as the
// reader refuses them (too_few_bits under 8 bits), and so are hostile headers, before any
// line start is looked for.
TEST(PcxFileRows, SamplesAndRefusalsAsTheReader) {
  REQUIRE_SAMPLES();
  std::mt19937 random(4);
  int compared = 0;
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/pcx")) {
    SCOPED_TRACE(f);
    if (compare_routes(f, random).status == st::ok) ++compared;
  }
  EXPECT_GE(compared, 9);
  ScratchDir dir;
  struct Hostile {
    const char* what;
    Bytes file;
    Status status;
  } cases[] = {
      {"no mark", Bytes(200, 0), st::bad_file},
      {"2 planes of 8 bits", pcx_file(5, 1, 8, 2, 4, 4), st::bad_file},
      {"lines shorter than the width", pcx_of(3, 10, 2, 9, Bytes(60, 1)), st::bad_file},
      {"65,535 lines no data could hold", pcx_of(3, 100, 65535, 100, Bytes(64, 0xFF)),
       st::short_read},
      {"no palette at the end", pcx_file(5, 1, 8, 1, 2, 2), st::short_read},
      {"4 bits", pcx_file(5, 1, 4, 1, 8, 1), st::too_few_bits},
  };
  le16(cases[4].file, 66, 2);
  cases[5].file.insert(cases[5].file.end(), {0x11, 0x22, 0x33, 0x44});
  le16(cases[5].file, 66, 4);
  for (Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("h.pcx"), c.file);
    PcxFileRows rows(dir.file("h.pcx"), platform::File{});
    EXPECT_EQ(rows.open(), c.status);
    EXPECT_FALSE(rows.reads_rows_at());
    if (c.status != st::too_few_bits) compare_routes(dir.file("h.pcx"), random);
  }
  PcxFileRows none(dir.file("none.pcx"), platform::File{});
  EXPECT_EQ(none.open(), st::cannot_open);
}
