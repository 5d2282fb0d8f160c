#include <gtest/gtest.h>

#include <random>

#include "imaging/formats/run_length.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace {

Bytes encode(const Bytes& line) {
  Bytes out(2 * line.size() + 1);
  out.resize(pcx_encode_line(line.data(), line.size(), out.data()));
  return out;
}

// Decodes coded bytes in pieces of the given sizes.
std::vector<Bytes> decode(const Bytes& coded, const std::vector<size_t>& pieces, uint64_t limit) {
  ScratchDir dir;
  write_file(dir.file("c"), coded);
  platform::File f = platform::File::open_read(dir.file("c"));
  PcxRunDecoder d;
  d.start(f, limit);
  std::vector<Bytes> out;
  for (size_t n : pieces) {
    Bytes piece(n);
    piece.resize(d.decode(piece.data(), n));
    out.push_back(piece);
  }
  return out;
}

}  // namespace

TEST(PcxRunLength, EncodesRunsOfAtMost63AndHighSingles) {
  EXPECT_EQ(encode(Bytes(200, 0x41)), (Bytes{0xFF, 0x41, 0xFF, 0x41, 0xFF, 0x41, 0xCB, 0x41}));
  EXPECT_EQ(encode({0xC5}), (Bytes{0xC1, 0xC5}));
  EXPECT_EQ(encode({0x41}), (Bytes{0x41}));
  EXPECT_EQ(encode({1, 2, 2, 0xC0, 3, 3, 3}), (Bytes{1, 0xC2, 2, 0xC1, 0xC0, 0xC3, 3}));
  // A run of 63 ends there; the 64th equal byte starts a new one.
  EXPECT_EQ(encode(Bytes(64, 0)), (Bytes{0xFF, 0, 0}));
}

TEST(PcxRunLength, DecodesWhatItEncodesAcrossAnyLineSplit) {
  std::mt19937 random(7);
  Bytes line(1000);
  for (auto& b : line) b = uint8_t(random() % 5 == 0 ? random() : 0xC3);
  Bytes coded = encode(line);
  EXPECT_LT(coded.size(), line.size());
  std::vector<Bytes> pieces = decode(coded, {1, 62, 300, 637}, coded.size());
  Bytes joined;
  for (const Bytes& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
  EXPECT_EQ(joined, line);
}

TEST(PcxRunLength, StopsAtTheLimitAndAtTheEndOfTheData) {
  // A run whose value lies past the limit is not taken; an empty run gives nothing.
  EXPECT_EQ(decode({5, 0xC0, 6, 0xC3}, {10}, 3)[0], (Bytes{5}));
  EXPECT_EQ(decode({5, 0xC3, 6, 0xFF}, {10}, 100)[0], (Bytes{5, 6, 6, 6}));
  EXPECT_EQ(decode({5, 0xC3, 6, 0xFF}, {10}, 3)[0], (Bytes{5, 6, 6, 6}));
}
