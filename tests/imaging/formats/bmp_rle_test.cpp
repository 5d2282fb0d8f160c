/*
 * Feeds hand-written RLE8 and RLE4 codes to BmpRunDecoder and compares the rows and end flags with
 * values worked out by hand. The codes go through a scratch file, since the decoder reads from an
 * open file; decode() starts it, asks for rows one at a time and reads the flags last. ended_early
 * stands for data that stops before the rows asked for are complete, cut for runs or deltas that
 * leave the row.
 */
#include <gtest/gtest.h>

#include "imaging/formats/run_length.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace {

struct Decoded {
  std::vector<Bytes> rows;
  bool ended_early = false, cut = false;
};

Decoded decode(const Bytes& coded, uint16_t bits, uint32_t width, int rows) {
  ScratchDir dir;
  write_file(dir.file("c"), coded);
  platform::File f = platform::File::open_read(dir.file("c"));
  BmpRunDecoder d;
  d.start(f, bits, width);
  Decoded out;
  for (int i = 0; i < rows; ++i) {
    // Bytes past the row's width would show a write outside it.
    Bytes row(width + 8, 0xEE);
    d.next_row(row.data());
    EXPECT_EQ(Bytes(row.begin() + width, row.end()), Bytes(8, 0xEE)) << "row " << i;
    row.resize(width);
    out.rows.push_back(row);
  }
  out.ended_early = d.ended_early();
  out.cut = d.cut();
  return out;
}

}  // namespace

TEST(BmpRunLength, CodesOfRle8) {
  struct Case {
    const char* what;
    Bytes coded;
    uint32_t width;
    std::vector<Bytes> rows;
    bool ended_early, cut;
  } cases[] = {
      {"encoded runs, end of line, end of bitmap",
       {3, 7, 1, 9, 0, 0, 2, 4, 0, 1},
       4,
       {{7, 7, 7, 9}, {4, 4, 0, 0}, {0, 0, 0, 0}},
       false,
       false},
      {"absolute runs keep to whole words",
       {0, 3, 1, 2, 3, 0 /*pad*/, 1, 8, 0, 0, 0, 4, 5, 6, 7, 8, 0, 1},
       4,
       {{1, 2, 3, 8}, {5, 6, 7, 8}, {0, 0, 0, 0}},
       false,
       false},
      {"a delta moves on and down; skipped pixels are 0",
       {1, 5, 0, 2, 1, 2, 1, 6, 0, 1},
       3,
       {{5, 0, 0}, {0, 0, 0}, {0, 0, 6}, {0, 0, 0}},
       false,
       false},
      {"a delta along the row", {0, 2, 2, 0, 1, 3, 0, 0}, 4, {{0, 0, 3, 0}}, false, false},
      {"runs past the row end are cut, not written",
       {6, 1, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0},
       3,
       {{1, 1, 1}, {1, 2, 3}},
       false,
       true},
      {"a delta past the row end", {0, 2, 200, 0, 1, 4, 0, 1}, 3, {{0, 0, 0}}, false, true},
      {"the data ends inside an absolute run",
       {2, 9, 0, 0, 0, 4, 1, 2},
       3,
       {{9, 9, 0}, {1, 2, 0}, {0, 0, 0}},
       true,
       false},
      {"no end of bitmap", {2, 9}, 2, {{9, 9}, {0, 0}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Asking for just the expected rows matters where the codes have no end of bitmap: after {1,
    // 1, 1} and {1, 2, 3} the codes run out, but no third row is asked for, so ended_early stays
    // false.
    Decoded d = decode(c.coded, 8, c.width, static_cast<int>(c.rows.size()));
    EXPECT_EQ(d.rows, c.rows);
    EXPECT_EQ(d.ended_early, c.ended_early);
    EXPECT_EQ(d.cut, c.cut);
  }
}

TEST(BmpRunLength, CodesOfRle4) {
  // An encoded run takes the nibbles in turn; an absolute run of 5 nibbles is 3 bytes and a pad.
  Decoded d = decode({5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 1}, 4, 6, 3);
  // 5, 0x12 gives 1, 2, 1, 2, 1 and leaves the sixth pixel 0; the low nibble of 0x70 only fills up
  // the byte.
  EXPECT_EQ(d.rows,
            (std::vector<Bytes>{{1, 2, 1, 2, 1, 0}, {3, 4, 5, 6, 7, 0}, {0, 0, 0, 0, 0, 0}}));
  EXPECT_FALSE(d.ended_early);
  // An absolute run of 3 nibbles is 2 bytes, no pad.
  d = decode({0, 3, 0xAB, 0xC0, 0, 1}, 4, 3, 1);
  // 10 and 11 come from 0xAB and 12 from the high nibble of 0xC0; its low nibble is no pixel.
  EXPECT_EQ(d.rows[0], (Bytes{10, 11, 12}));
  EXPECT_FALSE(d.ended_early);
}
