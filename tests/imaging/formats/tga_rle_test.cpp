#include <gtest/gtest.h>

#include <vector>

#include "imaging/formats/run_length.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace {

// Run-length data of 2-byte pixels: runs and literal packets of several lengths, and what they
// decode to.
struct Packets {
  Bytes data, pixels;
};

Packets mixed_packets() {
  Packets p;
  auto run = [&](int count, uint8_t a, uint8_t b) {
    p.data.insert(p.data.end(), {uint8_t(0x80 | (count - 1)), a, b});
    for (int i = 0; i < count; ++i) p.pixels.insert(p.pixels.end(), {a, b});
  };
  auto literal = [&](int count, uint8_t seed) {
    p.data.push_back(uint8_t(count - 1));
    for (int i = 0; i < 2 * count; ++i) {
      p.data.push_back(uint8_t(seed + i));
      p.pixels.push_back(uint8_t(seed + i));
    }
  };
  run(5, 1, 2);
  literal(3, 10);
  run(1, 7, 8);
  literal(1, 40);
  run(128, 9, 9);
  literal(128, 50);
  literal(2, 200);
  return p;
}

}  // namespace

// From a mark taken between any two pixels, a second decoder goes on as the first would; skipping
// pixels ends where decoding them ends.
TEST(TgaRunDecoder, ResumesAtAnyMarkAsTheDecoderWentOn) {
  ScratchDir dir;
  const Packets p = mixed_packets();
  Bytes file = p.data;
  file.insert(file.begin(), 7, 0xEE);  // bytes ahead of the pixel data
  write_file(dir.file("p.rle"), file);
  const size_t pixels = p.pixels.size() / 2;
  for (size_t k = 0; k <= pixels; ++k) {
    SCOPED_TRACE(k);
    platform::File a = platform::File::open_read(dir.file("p.rle"));
    ASSERT_EQ(a.seek(7), 7);
    TgaRunDecoder first;
    ASSERT_TRUE(first.start(a, 2));
    std::vector<uint8_t> head(2 * k + 1);
    ASSERT_EQ(first.decode(head.data(), 2 * k), 2 * k);
    EXPECT_TRUE(std::equal(head.begin(), head.begin() + 2 * k, p.pixels.begin()));
    const TgaRunMark mark = first.mark();

    platform::File b = platform::File::open_read(dir.file("p.rle"));
    TgaRunDecoder second;
    ASSERT_TRUE(second.start(b, 2));
    ASSERT_TRUE(second.resume(mark));
    std::vector<uint8_t> rest(p.pixels.size() + 2);
    ASSERT_EQ(second.decode(rest.data(), rest.size()), p.pixels.size() - 2 * k);
    EXPECT_TRUE(std::equal(p.pixels.begin() + 2 * k, p.pixels.end(), rest.begin()));

    platform::File c = platform::File::open_read(dir.file("p.rle"));
    ASSERT_EQ(c.seek(7), 7);
    TgaRunDecoder skipping;
    ASSERT_TRUE(skipping.start(c, 2));
    ASSERT_EQ(skipping.skip_pixels(k), k);
    EXPECT_EQ(skipping.mark().packet, mark.packet);
    EXPECT_EQ(skipping.mark().done, mark.done);
    EXPECT_EQ(skipping.inside_packet(), first.inside_packet());
  }
}

// Data that ends inside a packet: skipping stops where decoding stops, and a mark whose packet is
// gone cannot be resumed.
TEST(TgaRunDecoder, DataThatEndsInsideAPacket) {
  ScratchDir dir;
  Bytes data = {0x83, 1, 2, 0x04, 1, 2, 3, 4, 5, 6, 7};  // a run of 4, then 3 of 5 literals
  write_file(dir.file("cut.rle"), data);
  platform::File f = platform::File::open_read(dir.file("cut.rle"));
  TgaRunDecoder d;
  ASSERT_TRUE(d.start(f, 2));
  uint8_t out[32];
  EXPECT_EQ(d.decode(out, sizeof out), 15u);  // 4 run pixels and 7 literal bytes
  platform::File g = platform::File::open_read(dir.file("cut.rle"));
  TgaRunDecoder s;
  ASSERT_TRUE(s.start(g, 2));
  EXPECT_EQ(s.skip_pixels(16), 7u);
  EXPECT_FALSE(s.resume({3, 4}));  // the fifth literal is not in the file
  EXPECT_FALSE(s.resume({3, 5}));  // a packet of 5 has no sixth pixel
  EXPECT_TRUE(s.resume({3, 2}));
  EXPECT_EQ(s.decode(out, sizeof out), 3u);  // the third literal pixel and half the fourth
}
