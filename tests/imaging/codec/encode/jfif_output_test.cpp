// JFIF streams of the encoder, checked by libjpeg's djpeg and cjpeg and by Pillow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "imaging/base/byte_order.h"
#include "tests/support/encode_memory.h"
#include "tests/support/files.h"
#include "tests/support/netpbm.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"

namespace {

// A smooth picture with some detail, as blue, green, red (or grey) bytes.
EncodeJob picture_job(uint16_t w, uint16_t h, int bytes_per_pixel) {
  EncodeJob job;
  job.width = w, job.height = h, job.bytes_per_pixel = bytes_per_pixel;
  // Only one-byte pixels name a colour space; the other depths keep the one EncodeJob starts with.
  if (bytes_per_pixel == 1) job.colour_space = kColourGrey;
  job.pixels.resize(size_t(w) * h * bytes_per_pixel);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &job.pixels[(size_t(y) * w + x) * bytes_per_pixel];
      // The two waves add up to at most 90 + 20 = 110 around 128, so every value lies between 18
      // and 238 and the casts to a byte below cannot wrap.
      int v[3];
      for (int c = 0; c < 3; ++c)
        v[c] = int(128 + 90 * std::sin(x / 11.0 + c * 2.1) * std::cos(y / 13.0 - c) +
                   20 * std::sin((x + y) / 3.0));
      if (bytes_per_pixel == 1) {
        p[0] = uint8_t(v[1]);
      } else if (bytes_per_pixel == 2) {
        // Five bits a channel, blue lowest, stored low byte first. The top bit is set on purpose:
        // source_picture masks it away, so an encoder that took it for colour would lose PSNR.
        uint16_t word = uint16_t((v[2] >> 3) << 10 | (v[1] >> 3) << 5 | (v[0] >> 3) | 0x8000);
        p[0] = uint8_t(word), p[1] = uint8_t(word >> 8);
      } else {
        p[0] = uint8_t(v[0]), p[1] = uint8_t(v[1]), p[2] = uint8_t(v[2]);
        // The fourth byte is not colour and source_picture leaves it out; a value other than 0
        // makes it show if it leaks into a channel.
        if (bytes_per_pixel == 4) p[3] = 0xA5;
      }
    }
  return job;
}

// The picture the encoder was given, as red, green, blue (16-bit: the channels the encoder
// looks up, 8c + 5).
Picture source_picture(const EncodeJob& job) {
  Picture pic;
  pic.width = job.width, pic.height = job.height;
  pic.channels = job.bytes_per_pixel == 1 ? 1 : 3;
  // The cast comes before the product because two uint16_t values multiply as int, which a large
  // picture could overflow.
  for (size_t i = 0; i < size_t(job.width) * job.height; ++i) {
    const uint8_t* p = &job.pixels[i * job.bytes_per_pixel];
    if (job.bytes_per_pixel == 1) {
      pic.pixels.push_back(p[0]);
    } else if (job.bytes_per_pixel == 2) {
      uint16_t w = uint16_t(p[0] | p[1] << 8);
      // A channel value of 16 becomes 16 * 8 + 5 = 133, and the full 31 becomes 253. Comparing
      // with the original 8-bit values instead would count the lost low bits as encoder error.
      pic.pixels.insert(pic.pixels.end(),
                        {uint8_t(((w >> 10) & 31) * 8 + 5), uint8_t(((w >> 5) & 31) * 8 + 5),
                         uint8_t((w & 31) * 8 + 5)});
    } else {
      pic.pixels.insert(pic.pixels.end(), {p[2], p[1], p[0]});
    }
  }
  return pic;
}

Djpeg djpeg(const ScratchDir& dir, const std::vector<uint8_t>& jpeg) {
  // The names are fixed, so each call overwrites the last one's files. A caller that wants in.jpg
  // for another decoder must read it before the next call.
  write_file(dir.file("in.jpg"), jpeg);
  return djpeg_decode(dir.file("in.jpg"), dir.file("out.pnm"), false);
}

// The segments of a JPEG stream ahead of its coded data: marker code -> offset of the marker.
std::multimap<int, size_t> segments(const std::vector<uint8_t>& b) {
  // A multimap, because a marker such as DHT may occur more than once and the tests count
  // occurrences.
  std::multimap<int, size_t> out;
  // The walk starts behind the two-byte SOI marker, which has no length field.
  size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    out.insert({b[at + 1], at});
    // The scan header is recorded, but entropy-coded data follows it and has no segment lengths to
    // step over.
    if (b[at + 1] == 0xDA) break;
    // A segment's length counts its own two bytes but not the marker's two: a length of 418 moves
    // on by 420.
    at += 2 + get_be16(&b[at + 2]);
  }
  return out;
}

}  // namespace

TEST(JfifOutput, DecodesInDjpegAndPillowWithoutWarnings) {
  REQUIRE_LIBJPEG();
  REQUIRE_PILLOW();
  ScratchDir dir;
  // 17x9 is one pixel more than a multiple of 8 each way, so the right and bottom blocks are
  // mostly padding; 1x1 is nearly all padding. Unsampled, 17x9 makes 3x2 = 6 MCUs, so an interval
  // of 5 gives one restart marker.
  struct Size {
    uint16_t w, h;
  } sizes[] = {{1, 1}, {17, 9}, {100, 60}};
  struct Sampling {
    int16_t h0, v0;
  } samplings[] = {{1, 1}, {2, 1}, {2, 2}};
  for (const Size& size : sizes)
    for (int bpp : {1, 2, 3, 4})
      for (const Sampling& s : samplings)
        for (uint16_t restart : {0, 5}) {
          if (bpp == 1 && (s.h0 != 1 || s.v0 != 1)) continue;  // one grey component
          SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " bpp " +
                       std::to_string(bpp) + " sampling " + std::to_string(s.h0) + "x" +
                       std::to_string(s.v0) + " restart " + std::to_string(restart));
          EncodeJob job = picture_job(size.w, size.h, bpp);
          job.h0 = s.h0, job.v0 = s.v0, job.restart_interval = restart;
          EncodeResult r = encode_in_memory(job);
          ASSERT_EQ(r.status, st::ok);
          Djpeg d = djpeg(dir, r.file);
          ASSERT_TRUE(d.ok) << d.messages;
          EXPECT_EQ(d.messages, "");
          // The sizes must agree before psnr compares the two pictures pixel by pixel.
          ASSERT_EQ(d.picture.width, size.w);
          ASSERT_EQ(d.picture.height, size.h);
          double quality = psnr(d.picture, source_picture(job));
          // Subsampling averages colour detail away before any quantisation, hence the lower bar
          // for 2x1 and 2x2.
          EXPECT_GT(quality, (s.h0 == 1 && s.v0 == 1) ? 38.0 : 30.0);
          // in.jpg still holds this case's stream, written by djpeg() above.
          PillowPicture pil = pillow_decode(dir.file("in.jpg"));
          EXPECT_EQ(pil.width, size.w);
        }
}

TEST(JfifOutput, LargeImage) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  EncodeJob job = picture_job(4000, 3000, 3);
  EncodeResult r = encode_in_memory(job);
  ASSERT_EQ(r.status, st::ok);
  Djpeg d = djpeg(dir, r.file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.messages, "");
  EXPECT_GT(psnr(d.picture, source_picture(job)), 35.0);
}

TEST(JfifOutput, StreamLayout) {
  EncodeJob job = picture_job(40, 24, 3);
  // The third value is the sampling byte of the frame header: horizontal factor in the high four
  // bits, vertical in the low, so 2x1 is 0x21.
  for (auto [h0, v0, y_sampling] : {std::tuple{1, 1, 0x11}, {2, 1, 0x21}, {2, 2, 0x22}}) {
    job.h0 = int16_t(h0), job.v0 = int16_t(v0);
    EncodeResult r = encode_in_memory(job);
    ASSERT_EQ(r.status, st::ok);
    const std::vector<uint8_t>& b = r.file;
    EXPECT_EQ(std::string(b.begin() + 24, b.begin() + 24 + 28), "ZUNT Technologies Inc. V1.00");
    // Offset 51 is the last of the 28 characters compared above. It is checked by itself because
    // it becomes '1' for the job with top_down and a restart interval below.
    EXPECT_EQ(b[51], '0');
    auto segs = segments(b);
    ASSERT_EQ(segs.count(0xC4), 1u);
    // One segment holds all four tables: 2 length bytes, 4 * 17 for the class bytes and counts, 2
    // * 12 DC symbols and 2 * 162 AC symbols make 418.
    EXPECT_EQ(get_be16(&b[segs.find(0xC4)->second + 2]), 418);
    // Two tables of 65 bytes, a number byte and 64 values each, plus the 2 length bytes.
    EXPECT_EQ(get_be16(&b[segs.find(0xDB)->second + 2]), 132);
    // From the marker, the component count lies at 9, after length, precision, height and width.
    // Three bytes for each component follow: id, sampling, quantisation table.
    size_t sof = segs.find(0xC0)->second;
    EXPECT_EQ(b[sof + 9], 3);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + sof + 10, b.begin() + sof + 19),
              (std::vector<uint8_t>{1, uint8_t(y_sampling), 0, 2, 0x11, 1, 3, 0x11, 1}));
    EXPECT_EQ(segs.count(0xDD), 0u);
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 2, b.end()), (std::vector<uint8_t>{0xFF, 0xD9}));
  }
  // The job still carries the 2x2 sampling of the loop's last pass.
  job.top_down = true;
  job.restart_interval = 3;
  EncodeResult r = encode_in_memory(job);
  EXPECT_EQ(r.file[51], '1');
  auto segs = segments(r.file);
  ASSERT_EQ(segs.count(0xDD), 1u);
  // The interval follows the marker and the length, two bytes each.
  EXPECT_EQ(get_be16(&r.file[segs.find(0xDD)->second + 4]), 3);

  EncodeJob grey = picture_job(40, 24, 1);
  grey.h0 = 1;
  EncodeResult g = encode_in_memory(grey);
  ASSERT_EQ(g.status, st::ok);
  auto gs = segments(g.file);
  EXPECT_EQ(get_be16(&g.file[gs.find(0xDB)->second + 2]), 2 + 65);
  // Grey needs one DC and one AC table: 2 + 34 + 12 + 162 = 210.
  EXPECT_EQ(get_be16(&g.file[gs.find(0xC4)->second + 2]), 2 + 17 * 2 + 12 + 162);
  EXPECT_EQ(g.file[gs.find(0xC0)->second + 9], 1);
}

TEST(JfifOutput, HuffmanTablesAreLibjpegsStandardTables) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  EncodeJob job = picture_job(16, 8, 3);
  EncodeResult r = encode_in_memory(job);
  write_netpbm(dir.file("p.ppm"), source_picture(job));
  ASSERT_EQ(
      run_program("/usr/bin/cjpeg", {"-outfile", dir.file("c.jpg"), dir.file("p.ppm")}).exit_status,
      0);
  std::vector<uint8_t> theirs = read_file(dir.file("c.jpg"));
  // Each table as class/number byte, counts and symbols.
  auto tables = [](const std::vector<uint8_t>& b) {
    // Keyed by the class/number byte, so it does not matter whether a stream puts its tables in
    // one DHT segment or in several.
    std::map<int, std::vector<uint8_t>> out;
    for (auto [marker, at] : segments(b)) {
      if (marker != 0xC4) continue;
      size_t end = at + 2 + get_be16(&b[at + 2]), p = at + 4;
      while (p < end) {
        int n = 0;
        // The 16 counts say how many codes each length has; their sum is the number of symbols
        // that follow. A DC table with 12 symbols thus takes 17 + 12 = 29 bytes.
        for (int i = 0; i < 16; ++i) n += b[p + 1 + i];
        out[b[p]] = std::vector<uint8_t>(b.begin() + p + 1, b.begin() + p + 17 + n);
        p += 17 + n;
      }
    }
    return out;
  };
  EXPECT_EQ(tables(r.file), tables(theirs));
}

TEST(JfifOutput, BudgetsAndWindowsDoNotChangeTheBytes) {
  EncodeJob job = picture_job(100, 60, 3);
  job.restart_interval = 4;
  // One thread: with more the bands are planned on twice the budget (EncoderPaths compares them).
  job.engine = EngineOptions{requested_simd_level(), 1};
  EncodeResult whole = encode_in_memory(job);
  ASSERT_EQ(whole.status, st::ok);
  EXPECT_EQ(whole.bands, 1);
  // A row is 100 * 3 = 300 bytes, so the budgets equal 16, 8 and 30 rows of pixels, all short of
  // the picture's 60. 30 is no multiple of the block height.
  for (uint32_t budget : {100u * 3 * 16, 100u * 3 * 8, 100u * 3 * 30}) {
    // A window of 300 is smaller than the Huffman table segment alone.
    for (uint32_t window : {65535u, 1024u, 300u}) {
      job.budget = budget;
      job.window_size = window;
      EncodeResult r = encode_in_memory(job);
      ASSERT_EQ(r.status, st::ok) << budget << " " << window;
      EXPECT_GT(r.bands, 1);
      // Equal bytes ask more than equal pictures: DC prediction, pending bits and the restart
      // count must all carry over from band to band.
      EXPECT_EQ(r.file, whole.file) << budget << " " << window;
    }
  }
  // 100 bytes do not hold even one row of 300.
  job.budget = 100;
  EXPECT_EQ(encode_in_memory(job).status, st::band_too_small);
}

// Next to cjpeg given the same quantisation tables, sampling, integer DCT and standard Huffman
// tables: the decoded PSNR within 1 dB, the size within 3 %.
TEST(JfifOutput, MatchesCjpegOnPhotographs) {
  REQUIRE_SAMPLES();
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  for (const char* name : {"testorig.jpg", "exiforg_nikon-e950.jpg", "tahoe-gps.jpg"}) {
    ASSERT_EQ(run_program("/usr/bin/djpeg", {"-outfile", dir.file("photo.ppm"),
                                             std::string(SAMPLES_DIR) + "/jpeg/" + name})
                  .exit_status,
              0);
    Picture photo;
    ASSERT_TRUE(read_netpbm(dir.file("photo.ppm"), photo));
    EncodeJob job;
    job.width = uint16_t(photo.width), job.height = uint16_t(photo.height);
    job.pixels.resize(photo.pixels.size());
    // The netpbm picture is red, green, blue; the job takes blue first.
    for (size_t i = 0; i < photo.pixels.size(); i += 3) {
      job.pixels[i] = photo.pixels[i + 2];
      job.pixels[i + 1] = photo.pixels[i + 1];
      job.pixels[i + 2] = photo.pixels[i];
    }
    for (int16_t q : {5, 15, 30, 51, 110}) {
      job.quality = q;
      EncodeResult ours = encode_in_memory(job);
      ASSERT_EQ(ours.status, st::ok);
      // The same tables for cjpeg, in natural order.
      std::string tables;
      auto segs = segments(ours.file);
      // Behind the marker and length. Table t starts 65 * t further on with its number byte, so
      // its values begin one byte later.
      size_t dqt = segs.find(0xDB)->second + 4;
      for (int t = 0; t < 2; ++t) {
        int natural[64];
        static const int zz[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
        // The stream stores the values in zigzag order: its third value, i = 2, belongs at natural
        // position 8, the start of the second row.
        for (int i = 0; i < 64; ++i) natural[zz[i]] = ours.file[dqt + 65 * t + 1 + i];
        for (int i = 0; i < 64; ++i) tables += std::to_string(natural[i]) + (i == 63 ? "\n" : " ");
      }
      write_file(dir.file("q.txt"), std::vector<uint8_t>(tables.begin(), tables.end()));
      // The slots give luma the first table and both chroma components the second. The job leaves
      // its sampling at the default, so the comparison holds only while that default is 2x1.
      ASSERT_EQ(run_program("/usr/bin/cjpeg", {"-qtables", dir.file("q.txt"), "-qslots", "0,1,1",
                                               "-sample", "2x1,1x1,1x1", "-dct", "int", "-outfile",
                                               dir.file("c.jpg"), dir.file("photo.ppm")})
                    .exit_status,
                0);
      std::vector<uint8_t> theirs = read_file(dir.file("c.jpg"));
      // Both decodes use the same scratch files; the pictures are kept in a and b.
      Djpeg a = djpeg(dir, ours.file), b = djpeg(dir, theirs);
      ASSERT_TRUE(a.ok && b.ok);
      double pa = psnr(a.picture, photo), pb = psnr(b.picture, photo);
      double size_ratio = double(ours.file.size()) / double(theirs.size());
      std::printf("%-24s Q %3d  PSNR ours %.2f cjpeg %.2f  size ours %zu cjpeg %zu (%.3f)\n", name,
                  q, pa, pb, ours.file.size(), theirs.size(), size_ratio);
      // One-sided, since a better PSNR than cjpeg's is no failure, while the size below is bounded
      // both ways.
      EXPECT_GT(pa, pb - 1.0) << name << " Q " << q;
      EXPECT_NEAR(size_ratio, 1.0, 0.03) << name << " Q " << q;
    }
  }
}

// Each encode owns its encoder: two at once in two threads give what each gives alone.
TEST(EncoderInstances, TwoEncodesInParallelThreadsGiveTheSerialOutputs) {
  EncodeJob colour = picture_job(333, 120, 3);
  // A row is 999 bytes, so this equals about 40 of the 120 rows.
  colour.budget = 40000;  // several bands
  EncodeJob grey = picture_job(97, 211, 1);
  grey.container = kContainerBare;
  grey.quality = 93;
  grey.window_size = 700;  // many windows
  EncodeJob tiled = picture_job(150, 90, 4);
  tiled.container = kContainerTiff;
  tiled.h0 = 2, tiled.v0 = 2;
  tiled.restart_interval = 3;
  const EncodeJob* jobs[] = {&colour, &grey, &tiled};
  // The reference outputs are made one after another before any thread starts. The jobs differ in
  // depth, container and settings, so state shared between encoders would be likely to show.
  std::vector<uint8_t> serial[3];
  for (int i = 0; i < 3; ++i) {
    EncodeResult r = encode_in_memory(*jobs[i]);
    ASSERT_EQ(r.status, st::ok);
    // Keeps the comparisons below from passing on empty files.
    ASSERT_GT(r.file.size(), 100u);
    serial[i] = r.file;
  }
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      // Six ordered pairs remain, so each two jobs meet with either one started first.
      if (a == b) continue;
      SCOPED_TRACE(std::to_string(a) + " beside " + std::to_string(b));
      // Thread timing varies from run to run, so each pair gets four tries.
      for (int round = 0; round < 4; ++round) {
        EncodeResult ra, rb;
        std::thread ta([&] { ra = encode_in_memory(*jobs[a]); });
        std::thread tb([&] { rb = encode_in_memory(*jobs[b]); });
        // Both joins come before the results are read: the threads write ra and rb through
        // references.
        ta.join();
        tb.join();
        EXPECT_EQ(ra.status, st::ok);
        EXPECT_EQ(rb.status, st::ok);
        EXPECT_TRUE(ra.file == serial[a]);
        EXPECT_TRUE(rb.file == serial[b]);
      }
    }
}
