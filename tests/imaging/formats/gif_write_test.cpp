/*
 * Writes records with write_gif and checks the resulting files from outside the writer: by the
 * colours other decoders see, by the bytes of the layout, by what remains after a failed write,
 * and by reading back with read_gif. The records come from pattern_record, whose noise has a fixed
 * seed, so a failing pixel fails again on the next run. record_rgb gives the expected colour of a
 * pixel whatever the depth and row order of its record, which lets one loop compare unlike
 * sources.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "imaging/base/byte_order.h"
#include "imaging/formats/colour_reduce.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/lzw.h"
#include "imaging/store/image_store.h"
#include "tests/imaging/formats/gif_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/memory_record.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

namespace {

// A record in memory: the pattern of memory_record, every third line noise.
ImageRecord pattern_record(uint16_t w, uint16_t h, uint16_t bits, uint8_t orientation,
                           uint8_t colour_order = 0) {
  ImageRecord r = memory_record(w, h, bits, orientation, colour_order, services());
  EXPECT_TRUE(r.flags & image_flag::allocated);
  std::vector<uint8_t> line(r.bytes_per_line + 1);
  // The seed leaves orientation out: 19 x 7 at 8 bits gives 19 * 31 + 7 + 8 = 604 for both row
  // orders.
  std::mt19937 rng(w * 31 + h + bits);
  for (int32_t y = 0; y < h; y += 3) {
    for (auto& v : line) v = uint8_t(rng());
    EXPECT_EQ(write_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
  }
  return r;
}

// The red, green, blue of pixel x of picture row k (row 0 the top) of an 8-bit-or-less record.
std::array<uint8_t, 3> record_rgb(ImageRecord& r, int32_t k, uint32_t x) {
  std::vector<uint8_t> line(r.bytes_per_line + 1);
  const int32_t y = (r.orientation & 2) ? k : r.height - 1 - k;
  EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
  const uint16_t bits = r.bits_per_pixel;
  // Packed pixels start at the high bits of a byte. At 4 bits x = 5 is the low half of byte 2, at
  // 2 bits it is byte 1 shifted by 4, and at 1 bit x = 10 is byte 1 shifted by 5.
  const unsigned idx = bits == 8   ? line[x]
                       : bits == 4 ? (line[x / 2] >> (x % 2 ? 0 : 4)) & 15
                       : bits == 2 ? (line[x / 4] >> (6 - 2 * (x % 4))) & 3
                                   : (line[x / 8] >> (7 - x % 8)) & 1;
  return {r.palette[3 * idx], r.palette[3 * idx + 1], r.palette[3 * idx + 2]};
}

// ImageMagick's reading: red, green, blue per pixel, top row first.
Bytes magick_rgb(const std::string& path) {
  // The [0] takes the first frame only, so the output is one picture's worth of bytes.
  RunResult r = run_program("/usr/bin/convert", {path + "[0]", "-depth", "8", "rgb:-"});
  return r.exit_status == 0 ? Bytes(r.output.begin(), r.output.end()) : Bytes{};
}

}  // namespace

TEST(GifWriter, WritesWhatPeersRead) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  REQUIRE_PROGRAM("/usr/bin/giftext", "giflib-tools");
  ScratchDir dir;
  // Odd widths leave the last byte of a packed line partly used: 33 pixels at 4 bits take 16 and a
  // half bytes, 17 at 1 bit two bytes and one bit.
  struct Source {
    uint16_t w, h, bits;
    uint8_t orientation, colour_order;
  } sources[] = {{19, 7, 8, 0, 0},  {19, 7, 8, 2, 0}, {33, 5, 4, 0, 0},
                 {17, 9, 1, 2, 0},  {13, 6, 2, 0, 0}, {40, 30, 24, 0, 1},
                 {21, 8, 24, 2, 0}, {9, 9, 32, 0, 1}, {320, 200, 8, 2, 0}};
  for (const Source& s : sources) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " at " + std::to_string(s.bits) +
                 " bits, orientation " + std::to_string(s.orientation));
    ImageRecord r = pattern_record(s.w, s.h, s.bits, s.orientation, s.colour_order);
    const std::string path = dir.file("out.gif");
    ASSERT_EQ(write_gif(path, r, services()), st::ok);
    // What the reduction gives a record of more than 8 bits is what the file must show.
    ImageRecord reduced;
    ImageRecord* want = &r;
    if (s.bits > 8) {
      // The pixel checks are exact, so they hold only while write_gif arrives at the same 256
      // colours as this call.
      ASSERT_EQ(reduce_to_256_colours(r, reduced, 256, services()), st::ok);
      want = &reduced;
    }
    PillowPicture pic = pillow_decode(path);
    ASSERT_EQ(pic.mode, "P");
    ASSERT_EQ(pic.width, s.w);
    ASSERT_EQ(pic.height, s.h);
    const Bytes magick = magick_rgb(path);
    // A failed convert gives an empty result and stops here, before the loop indexes into it.
    ASSERT_EQ(magick.size(), size_t(s.w) * s.h * 3);
    for (int32_t k = 0; k < s.h; ++k) {
      for (uint32_t x = 0; x < s.w; ++x) {
        const std::array<uint8_t, 3> rgb = record_rgb(*want, k, x);
        const size_t i = size_t(k) * s.w + x;
        // Colours are compared, not indexes, so a decoder that numbers its palette differently
        // still passes.
        ASSERT_EQ(std::memcmp(&pic.palette[3 * pic.pixels[i]], rgb.data(), 3), 0) << x << "," << k;
        ASSERT_EQ(std::memcmp(&magick[3 * i], rgb.data(), 3), 0) << x << "," << k;
      }
    }
    RunResult g = run_program("/usr/bin/giftext", {path});
    EXPECT_EQ(g.exit_status, 0) << g.output;
    EXPECT_EQ(g.output.find("error"), std::string::npos) << g.output;
  }
}

TEST(GifWriter, FileLayoutAsTheFormatGivesIt) {
  ScratchDir dir;
  // Noise in every pixel: the table fills several times over.
  ImageRecord r = pattern_record(640, 480, 8, 2);
  {
    std::vector<uint8_t> line(r.bytes_per_line + 1);
    std::mt19937 rng(1);
    for (int32_t y = 0; y < 480; ++y) {
      for (auto& v : line) v = uint8_t(rng());
      ASSERT_EQ(write_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    }
  }
  ASSERT_EQ(write_gif(dir.file("n.gif"), r, services()), st::ok);
  const Bytes f = read_file(dir.file("n.gif"));
  // The fixed offsets below reach byte 791, so this keeps them inside the file.
  ASSERT_GT(f.size(), 800u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
  EXPECT_EQ(get_le16(&f[6]), 640);
  EXPECT_EQ(get_le16(&f[8]), 480);
  // 0xF7 says that a global colour table follows, with 8 bits of colour resolution and 2^(7 + 1) =
  // 256 entries.
  EXPECT_EQ(f[10], 0xF7);
  EXPECT_EQ(f[11], 0);
  EXPECT_EQ(f[12], 0);
  EXPECT_TRUE(std::equal(r.palette, r.palette + 768, f.begin() + 13));
  const size_t d = 13 + 768;
  EXPECT_EQ(f[d], kGifImageSeparator);
  // Left and top are 0, then 0x0280 = 640 and 0x01E0 = 480 low byte first. The last 0 means no
  // local table and no interlacing.
  EXPECT_EQ(Bytes(f.begin() + d + 1, f.begin() + d + 10), (Bytes{0, 0, 0, 0, 0x80, 2, 0xE0, 1, 0}));
  EXPECT_EQ(f[d + 10], 8);  // the minimum code size
  // Sub-blocks of 254 bytes but the last; the first code is the clear code 256.
  size_t at = d + 11, blocks = 0;
  Bytes data;
  while (at < f.size() && f[at] != 0) {
    const size_t n = f[at];
    data.insert(data.end(), f.begin() + at + 1, f.begin() + at + 1 + n);
    at += 1 + n;
    ++blocks;
    // Only the length byte after a block tells whether it was the last, so the size is checked
    // once at has moved on.
    if (at < f.size() && f[at] != 0) {
      ASSERT_EQ(n, 254u) << "block " << blocks;
    }
  }
  // The loop stops on the zero length that closes the data, leaving room for just that byte and
  // the trailer.
  ASSERT_EQ(at + 2, f.size());
  EXPECT_EQ(f[at + 1], kGifTrailer);
  // In 9 bits, lowest first, 256 puts eight zeros in the first byte and its one set bit lowest in
  // the second.
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[1] & 1, 1);
  // The data decodes to the picture (the clear codes of full tables among it).
  LzwDecoder decoder;
  ASSERT_EQ(decoder.start(gif_lzw(8)), st::ok);
  // The spare byte lets a surplus pixel show as a wrong size instead of being cut off.
  Bytes pixels(640 * 480 + 1);
  size_t used, made;
  EXPECT_EQ(decoder.decode(data.data(), data.size(), used, pixels.data(), pixels.size(), made),
            st::ok);
  EXPECT_TRUE(decoder.ended());
  pixels.resize(made);
  EXPECT_EQ(pixels, picture_of(r));
}

TEST(GifWriter, WriteErrorsInTheImageDataAreReported) {
  ScratchDir dir;
  ImageRecord r = pattern_record(200, 200, 8, 0);
  const std::string path = dir.file("full.gif");
  write_file(path, {'o', 'l', 'd'});
  // A file size limit that the header and table fit under but the image data does not.
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored from here on, so passing the limit makes the write fail instead of ending
  // the test process.
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Header and table take 13 + 768 = 781 bytes. The 67 noise lines alone hold 13400 random bytes,
  // far more than the rest of the 2000 can take. Only the soft limit drops, so it can be raised
  // again without privileges.
  small.rlim_cur = 2000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The status is checked only after the limit is restored, since a failed assertion in between
  // would leave it low for later tests.
  const Status s = write_gif(path, r, services());
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(s, st::short_write);
  EXPECT_EQ(read_file(path), (Bytes{'o', 'l', 'd'}));  // the target keeps its bytes
  EXPECT_EQ(list_files(dir.path()).size(), 1u);        // and no scratch file is left
  EXPECT_EQ(write_gif(dir.file("no/such/dir/x.gif"), r, services()), st::cannot_create);
}

TEST(GifWriter, ReadsBackWhatItWrote) {
  ScratchDir dir;
  for (uint16_t bits : {1, 4, 8}) {
    ImageRecord r = pattern_record(57, 23, bits, 2);
    ASSERT_EQ(write_gif(dir.file("b.gif"), r, services()), st::ok);
    ImageRecord back;
    ASSERT_EQ(read_gif(dir.file("b.gif"), back, kGifLoadLines, memory_preference::extended, 0, 0,
                       services()),
              st::ok);
    // The table has 256 entries even when the source has 1 or 4 bits.
    EXPECT_EQ(back.palette_count, 256);
    for (int32_t k = 0; k < 23; ++k)
      for (uint32_t x = 0; x < 57; ++x) ASSERT_EQ(record_rgb(back, k, x), record_rgb(r, k, x));
  }
}
