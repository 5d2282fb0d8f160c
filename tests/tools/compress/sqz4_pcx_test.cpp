// sqz4 on PCX sources, which it reads straight from the file: 8-bit and 24-bit pictures to JFIF
// (top row first) and to ZUNT and JTIF (bottom row first), decoded by djpeg or unsqz4 and
// compared with the source as the peers read it or as it was made; runs that go on across line
// ends; a cut file, black below its data, with its one warning line; the same bytes on one
// thread and on four.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/formats/run_length.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/netpbm.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/samples.h"

namespace {

RunResult sqz4(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return run_program(SQZ4_PATH, args, {}, env, true);
}

// A smooth picture (JPEG keeps it within a few levels), red, green, blue, top row first, with
// grey margins that stay the same for 8 rows: a line's last byte (blue) and the next line's
// first (red) are then often equal.
Picture smooth(int width, int height) {
  Picture p{width, height, 3, std::vector<uint8_t>(size_t(width) * height * 3)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        p.pixels[(size_t(y) * width + x) * 3 + c] = static_cast<uint8_t>(
            x < 24 || x >= width - 24
                ? 60 + y / 8 * 5 % 150
                : 128 + 100 * std::sin(x / (17.0 + 9 * c) + y / (23.0 + 5 * c) + c));
  return p;
}

// A 24-bit PCX of three planes as ImageMagick and most writers make it, each line coded on its
// own; or, as some writers do, the whole picture coded as one stream whose runs go on across
// line ends. line_starts gets the offset of each line's coded bytes (line by line only).
Bytes pcx24(const Picture& p, bool across_lines, std::vector<size_t>* line_starts = nullptr) {
  const size_t w = size_t(p.width), line = 3 * w;
  Bytes raw(line * p.height);
  for (int y = 0; y < p.height; ++y)
    for (size_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) raw[y * line + c * w + x] = p.pixels[(y * w + x) * 3 + c];
  Bytes file = pcx_file(5, 1, 8, 3, uint16_t(p.width), uint16_t(p.height));
  le16(file, 66, uint16_t(w));
  Bytes out(2 * raw.size());
  const size_t piece = across_lines ? raw.size() : line;
  for (size_t at = 0; at < raw.size(); at += piece) {
    if (line_starts) line_starts->push_back(file.size());
    const size_t n = pcx_encode_line(raw.data() + at, piece, out.data());
    file.insert(file.end(), out.begin(), out.begin() + ptrdiff_t(n));
  }
  return file;
}

// Whether a run coded across line ends goes on from some line into the next: the last byte of
// a line (its last blue) equals the first of the next (its first red).
bool has_run_across_lines(const Picture& p) {
  const size_t line = size_t(p.width) * 3;
  for (int y = 0; y + 1 < p.height; ++y)
    if (p.pixels[y * line + line - 1] == p.pixels[(y + 1) * line]) return true;
  return false;
}

// What unsqz4 makes of a ZUNT or JTIF file, as Pillow reads the 24-bit TGA.
Picture through_unsqz4(const std::string& file, const std::string& tga) {
  const RunResult r = run_program(UNSQZ4_PATH, {file, tga, "/TGA24"});
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  return pillow_any_rgb(tga);
}

// The source compressed with option, decoded back the right way up (djpeg for JFIF).
Picture round_trip(const std::string& source, const char* option, ScratchDir& dir) {
  const bool jfif = std::string(option).ends_with("JFIF");
  const std::string target = dir.file(jfif ? "out.jpg" : "out.cmp");
  static_cast<void>(platform::remove_file(target));
  const RunResult r = sqz4({source, target, option});
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  if (!jfif) return through_unsqz4(target, dir.file("back.tga"));
  const Djpeg d = djpeg_decode(target, dir.file("back.ppm"));
  EXPECT_TRUE(d.ok) << d.messages;
  return d.picture;
}

}  // namespace

// 8-bit and 24-bit sources, from their files and made here (runs across line ends), to JFIF,
// whose rows come top row first, and to ZUNT and JTIF, whose rows come bottom row first: each
// decodes to the source's pixels the right way up.
TEST(Sqz4Pcx, EightAndTwentyFourBitSourcesToEveryOrder) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  REQUIRE_LIBJPEG();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  const Picture made = smooth(333, 211);
  ASSERT_TRUE(has_run_across_lines(made));
  write_file(dir.file("across.pcx"), pcx24(made, true));
  struct Case {
    std::string path;
    double least;  // PSNR at 4:4:4
  } cases[] = {{sample_path("pcx", "allegro_mask.pcx"), 30},
               {sample_path("pcx", "dice_rgba.pcx"), 30},
               {sample_path("pcx", "allegro_mysha.pcx"), 30},
               {sample_path("pcx", "ccbug_463951.pcx"), 30},
               {dir.file("across.pcx"), 40}};
  for (const Case& c : cases) {
    const bool ours = c.path == dir.file("across.pcx");
    const Picture want = ours ? made : peer_rgb(c.path, dir.file("peer.ppm"));
    ASSERT_GT(want.width, 0) << c.path;
    for (const char* option : {"/JFIF", "/Z", "/JTIF", "/Z1JFIF", "/Z1JTIF"}) {
      SCOPED_TRACE(c.path + " " + option);
      const Picture back = round_trip(c.path, option, dir);
      ASSERT_EQ(back.width, want.width);
      ASSERT_EQ(back.height, want.height);
      const double q = psnr(back, want);
      EXPECT_GT(q, std::string(option).find('1') != std::string::npos ? 20 : c.least);
      EXPECT_GT(q, psnr(back, flipped(want)) + 3);
    }
  }
}

// A file cut at the start of a line's coded bytes: the lines above it come through, the rest is
// black, and one warning line says so, in every order, on one thread or four.
TEST(Sqz4Pcx, ACutFileIsBlackBelowItsDataWithOneWarning) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  const Picture made = smooth(240, 180);
  std::vector<size_t> starts;
  Bytes file = pcx24(made, false, &starts);
  const int whole = 100;  // lines that stay
  file.resize(starts[whole]);
  const std::string cut = dir.file("cut.pcx");
  write_file(cut, file);
  Picture want = made;
  std::fill(want.pixels.begin() + ptrdiff_t(size_t(whole) * 240 * 3), want.pixels.end(), 0);
  for (const char* threads : {"1", "4"}) {
    for (const char* option : {"/JFIF", "/Z", "/JTIF"}) {
      SCOPED_TRACE(std::string(option) + " threads " + threads);
      const bool jfif = std::string(option) == "/JFIF";
      const std::string target = dir.file(jfif ? "cut.jpg" : "cut.cmp");
      const RunResult r = sqz4({cut, target, option}, {{"SQZ4_THREADS", threads}});
      EXPECT_EQ(r.exit_status, 18);
      EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
      EXPECT_EQ(r.errors, "SQZ4: warning: " + cut +
                              ": the picture data ends early; the rest of the picture is black\n");
      Picture back;
      if (jfif) {
        const Djpeg d = djpeg_decode(target, dir.file("cut.ppm"));
        ASSERT_TRUE(d.ok) << d.messages;
        back = d.picture;
      } else {
        REQUIRE_PILLOW();
        back = through_unsqz4(target, dir.file("cut.tga"));
      }
      ASSERT_EQ(back.width, want.width);
      ASSERT_EQ(back.height, want.height);
      EXPECT_GT(psnr(back, want), 35);
      // Well below the cut (past the blocks that hold both), every sample is black.
      int largest = 0;
      for (size_t i = size_t(whole + 16) * 240 * 3; i < back.pixels.size(); ++i)
        largest = std::max<int>(largest, back.pixels[i]);
      EXPECT_LE(largest, 2);
    }
  }
}

// Threads read the rows of a PCX at their places side by side: four of them, or the default,
// write the same bytes as one, for 8-bit and 24-bit sources, runs across line ends or not, cut or
// whole, in every order.
TEST(Sqz4Pcx, FourThreadsWriteTheBytesOfOne) {
  ScratchDir dir;
  const Picture made = smooth(1100, 900);
  write_file(dir.file("lines.pcx"), pcx24(made, false));
  Bytes across = pcx24(made, true);
  write_file(dir.file("across.pcx"), across);
  across.resize(across.size() * 2 / 3);
  write_file(dir.file("cut.pcx"), across);
  // An 8-bit picture: each sample's top bits an index into a palette of its own.
  Bytes eight = pcx_file(5, 1, 8, 1, 1100, 900);
  le16(eight, 66, 1100);
  {
    Bytes line(1100), out(2200);
    for (int y = 0; y < 900; ++y) {
      for (int x = 0; x < 1100; ++x) line[x] = made.pixels[(size_t(y) * 1100 + x) * 3];
      const size_t n = pcx_encode_line(line.data(), line.size(), out.data());
      eight.insert(eight.end(), out.begin(), out.begin() + ptrdiff_t(n));
    }
    eight.push_back(0x0C);
    for (int i = 0; i < 768; ++i) eight.push_back(static_cast<uint8_t>(i * 7 + i / 3));
  }
  write_file(dir.file("eight.pcx"), eight);
  for (const char* name : {"lines.pcx", "across.pcx", "cut.pcx", "eight.pcx"}) {
    for (const char* option : {"/JFIF", "/Z", "/Z1JTIF", "/Z2JFIF"}) {
      SCOPED_TRACE(std::string(name) + " " + option);
      Bytes one;
      for (const char* threads : {"1", "4", ""}) {
        const std::string target = dir.file("t.out");
        static_cast<void>(platform::remove_file(target));
        std::vector<std::pair<std::string, std::string>> env;
        if (*threads) env.emplace_back("SQZ4_THREADS", threads);
        const RunResult r = sqz4({dir.file(name), target, option}, env);
        ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
        EXPECT_EQ(r.errors.empty(), std::string(name) != "cut.pcx") << r.errors;
        const Bytes bytes = read_file(target);
        ASSERT_GT(bytes.size(), 1000u);
        if (one.empty()) {
          one = bytes;
        } else {
          EXPECT_TRUE(bytes == one) << "threads " << threads;
        }
      }
    }
  }
}
