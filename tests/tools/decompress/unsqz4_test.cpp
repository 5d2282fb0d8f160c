// unsqz4 as a user runs it: screens, options, round trips from sqz4, foreign JPEGs, half height,
// 8-bit output and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "imaging/base/byte_order.h"
#include "imaging/formats/format_support.h"
#include "imaging/formats/tga.h"
#include "imaging/store/image_store.h"
#include "tests/support/decode_memory.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/netpbm.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/smooth_tga.h"
#include "tests/support/status_print.h"
#include "tests/support/store_env.h"

namespace {

// Runs the sqz4 and unsqz4 programs and judges them by their captured output, exit status and the
// bytes of the files they write. Each test makes its inputs in a scratch directory, usually a
// smooth TGA that sqz4 compresses first, so a fault in sqz4 can also fail these tests. The decoded
// files are then checked header byte by header byte, against a reference decoder, or against a
// second run under other memory limits. The texts below are compared exactly, so spelling, spacing
// and newlines all count.
const std::string kBanner =
    "ZUNT Technologies Inc.\n"
    "Imaging Software Division\n"
    "File to file image conversion\n";
// The leading newline belongs to the text: it leaves a blank line after the banner, which already
// ends in one.
const std::string kVersion = "\nDOS - File to file software decompresion utility Version 4.0\n";
const std::string kLines =
    "USEAGE: UNSQZ4 <source file> <target file> [/option1]\n"
    "<source file> is any ZUNT, JFIF, or JTIF compressed file formats\n"
    "<target file> is any DOS file name\n"
    "[option1] /TGA8 decompress to 8bits color mapped TGA image file format\n"
    "          /TGA16 decompress to 16bits TGA image file format\n"
    "          default /TGA24 decompress to 24bits TGA image file format\n"
    "          /TGA32 decompress to 32bits TGA image file format\n"
    "          /TIF24 decompress to 24bits TIF image file format\n"
    "          /TIF8 decompress to 8bits color mapped TIF image file format\n"
    "          /BMP24 decompress to 24bits Windows BMP image file format\n"
    "          /BMP8 decompress to 8bits color mapped Windows BMP image file format\n"
    "          /PM24 decompress to 24bits OS/2 BMP image file format\n"
    "          /PM8 decompress to 8bits color mapped OS/2 BMP image file format\n"
    "          /PCX decompress to 8bits color mapped PCX image file format\n"
    "          /GIF decompress to 8bits color mapped GIF image file format\n"
    "DOS wildcards are also supported for <source file> and <target file>\n"
    "EXAMPLE UNSQZ4 *.cmp *.TGA /TGA24\n"
    "  will decompress all cmp files to 24bits TGA files.\n";

RunResult unsqz4(const std::vector<std::string>& args, const std::string& cwd = {}) {
  return run_program(UNSQZ4_PATH, args, cwd);
}
RunResult sqz4(const std::vector<std::string>& args) {
  return run_program(SQZ4_PATH, args);
}

}  // namespace

// Argument errors are reported before any file is opened, so the names in the first table need not
// exist.
TEST(Unsqz4Cli, ScreensAndOptions) {
  // A source with a leading dash is refused before the options are parsed and without a banner.
  // The /bmp case expects /BMP because the front end puts an option in upper case before it parses
  // and echoes it.
  struct Case {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{}, kBanner + kVersion + kLines + "ERROR NO <source file> and <target file> specified"},
      {{"a.cmp"}, kBanner + kVersion + kLines + "ERROR NO <target file> specified"},
      {{"-a.cmp", "b.tga"}, "Error Bad source file -a.cmp"},
      {{"a.cmp", "b.tga", "/TGA"}, kBanner + kVersion + kLines + "\nInvalid option /TGA"},
      {{"a.cmp", "b.tga", "/bmp"}, kBanner + kVersion + kLines + "\nInvalid option /BMP"},
  };
  for (const Case& c : cases) {
    RunResult r = unsqz4(c.args);
    EXPECT_EQ(r.output, c.output);
    // Usage and argument errors leave status 0, so only the text tells them apart from one
    // another.
    EXPECT_EQ(r.exit_status, 0);
  }
  ScratchDir dir;
  smooth_tga(dir.file("s.tga"), 40, 30, false);
  // 18 is the status of a walk that has run out of files. It is returned even when a file failed,
  // so tests that need a successful conversion also look for ERROR or inspect the target.
  ASSERT_EQ(sqz4({dir.file("s.tga"), dir.file("s.cmp")}).exit_status, 18);
  // Covers both letter cases, an option with trailing characters (/TGA24BIT) and, for the empty
  // string, no option at all, which must give 24 bits.
  struct Depth {
    std::string option;
    int depth;
  } depths[] = {{"/tga8", 8},      {"/TGA8", 8},   {"/TGA16", 16},
                {"/TGA24BIT", 24}, {"/tga32", 32}, {"", 24}};
  for (const Depth& d : depths) {
    std::vector<std::string> args = {dir.file("s.cmp"), dir.file("o.tga")};
    if (!d.option.empty()) args.push_back(d.option);
    RunResult r = unsqz4(args);
    EXPECT_EQ(r.exit_status, 18);
    EXPECT_EQ(r.output, kBanner + kVersion + "\nDecompressing image file " + dir.file("s.cmp") +
                            " to " + dir.file("o.tga"));
    // Byte 16 of a TGA header is the pixel depth. Every pass writes the same o.tga, so the byte
    // also shows that this run replaced the file.
    EXPECT_EQ(read_file(dir.file("o.tga"))[16], d.depth) << d.option;
  }
  RunResult r = unsqz4({dir.file("s.tga"), dir.file("o.tga")});  // a TGA given to unsqz4
  // The error line shows the bare file name, without the directory that was given on the command
  // line.
  EXPECT_NE(r.output.find("\nERROR -9 DECOMPRESSING IMAGE FILE s.tga\n"), std::string::npos);
  // The pattern matches nothing, so the walk ends with the find error 2 instead of 18.
  r = unsqz4({dir.path() + "/*.none", dir.file("o.tga")});
  EXPECT_EQ(r.exit_status, 2);
}

// Fourteen sqz4 options, two row orders and four depths make 112 decodes, each compared with the
// source picture by PSNR.
TEST(Unsqz4RoundTrips, EveryOutputOfSqz4ToEveryTgaDepth) {
  REQUIRE_PILLOW();
  ScratchDir dir;
  // Both row orders are tried because a picture decoded upside down would still have the right
  // size; only the pixel comparison notices it.
  for (bool top_down : {false, true}) {
    Picture want = smooth_tga(dir.file("src.tga"), 150, 134, top_down);
    for (std::string option : {"/Z", "/ZP", "/PQ2", "/QFS", "/QS", "/SQS", "/MC", "/30", "/JFIF",
                               "/JTIF", "/Z1JFIF", "/Z1JTIF", "/Z2JFIF", "/Z2JTIF"}) {
      std::vector<std::string> args = {dir.file("src.tga"), dir.file("c.out")};
      // /ZP is the one case run with two options; /PQ2 goes first.
      if (option == "/ZP") args.push_back("/PQ2");
      args.push_back(option);
      ASSERT_EQ(sqz4(args).exit_status, 18);
      for (std::string depth : {"/TGA8", "/TGA16", "/TGA24", "/TGA32"}) {
        SCOPED_TRACE(option + " " + depth + (top_down ? " top-down" : " bottom-up"));
        RunResult r = unsqz4({dir.file("c.out"), dir.file("d.tga"), depth});
        // The status would be 18 even after a failed file, and d.tga could then still hold the
        // previous depth's picture, so the output is searched instead.
        ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
        Picture got = pillow_rgb(dir.file("d.tga"));
        ASSERT_EQ(got.height, want.height);
        double q = psnr(got, want);
        // The depth is tested first, so /TGA8 has the 22 dB floor for every option. For example,
        // /MC needs 22 at /TGA8 but 24 at /TGA16, while /Z needs 30 at /TGA16.
        double floor = depth == "/TGA8"                        ? 22.0
                       : (option == "/MC" || option == "/SQS") ? 24.0
                                                               : 30.0;
        EXPECT_GT(q, floor);
        // Limits the printed figures to one line for each sqz4 option.
        if (depth == "/TGA24" && !top_down) {
          std::printf("%-8s to %-6s PSNR %.2f dB\n", option.c_str(), depth.c_str(), q);
        }
      }
    }
  }
}

TEST(Unsqz4Foreign, JpegsOfOtherProgramsComeOutTheRightWayUp) {
  REQUIRE_SAMPLES();
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  std::vector<std::string> files;
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/jpeg"))
    if (f.find("/bad/") == std::string::npos && f.find("/unsupported/") == std::string::npos)
      files.push_back(f);
  int decoded = 0;
  for (const std::string& f : files) {
    RunResult r = unsqz4({f, dir.file("f.tga")});
    // A skipped file leaves the previous f.tga in place, so nothing below may run for it. The
    // count after the loop keeps the skips from hiding a general failure.
    if (r.output.find("ERROR") != std::string::npos) continue;  // outside the decoder (4:4:0, ...)
    Bytes tga = read_file(dir.file("f.tga"));
    ASSERT_GE(tga.size(), 18u);
    // 0x20 in the descriptor means the top row is stored first. The pixel copy below relies on it,
    // since it does not flip rows.
    EXPECT_EQ(tga[17], 0x20) << f;
    Djpeg d = djpeg_decode(f, dir.file("ref.pnm"));
    ASSERT_TRUE(d.ok);
    Picture ours;
    ours.width = get_le16(&tga[12]), ours.height = get_le16(&tga[14]), ours.channels = 3;
    // Pixels start right after the 18-byte header and are stored blue, green, red; they are
    // swapped to the red, green, blue order of the reference picture.
    for (size_t i = 18; i + 2 < tga.size(); i += 3)
      ours.pixels.insert(ours.pixels.end(), {tga[i + 2], tga[i + 1], tga[i]});
    EXPECT_GE(psnr(ours, d.picture), 45.0) << f;
    ++decoded;
  }
  EXPECT_GT(decoded, 35);
}

TEST(Unsqz4HalfHeight, MissingRowsAreInterpolatedInEveryRoute) {
  ScratchDir dir;
  smooth_tga(dir.file("tall.tga"), 128, 200, true);
  ASSERT_EQ(sqz4({dir.file("tall.tga"), dir.file("h.cmp"), "/MC"}).exit_status, 18);
  Bytes z = read_file(dir.file("h.cmp"));
  // Bit 0x80 of byte 6 marks the half-height file, and the height at offset 18 is then 100 for a
  // picture of 200 rows. Without these checks the test could pass on a file that never needs
  // interpolation.
  ASSERT_EQ(z[6] & 0x80, 0x80);
  ASSERT_EQ(get_le16(&z[18]), 100);
  for (std::string depth : {"/TGA16", "/TGA24", "/TGA32", "/TGA8"}) {
    SCOPED_TRACE(depth);
    ASSERT_EQ(unsqz4({dir.file("h.cmp"), dir.file("h.tga"), depth}).exit_status, 18);
    Bytes t = read_file(dir.file("h.tga"));
    ASSERT_EQ(get_le16(&t[14]), 200);
    const int bytes = t[16] / 8;
    // A colour map of 256 entries of 3 bytes sits between header and pixels when byte 1 is set, so
    // 8-bit rows start at 18 + 768 = 786 and the others at 18.
    const size_t start = 18 + (t[1] ? 768 : 0), row = size_t(128) * bytes;
    auto at = [&](int r) { return &t[start + size_t(r) * row]; };
    // Rows are stored top-down (descriptor 0x20) in the TGA stream; bottom-up at 8 bits.
    const bool top_down = t[17] & 0x20;
    // Turns a row counted from the top into its place in the file: in a bottom-up file row 0 is
    // stored row 199.
    auto line = [&](int output_row) { return at(top_down ? output_row : 199 - output_row); };
    // The last row has no coded row below it to average with, so it must repeat row 198.
    EXPECT_EQ(0, std::memcmp(line(199), line(198), row));
    // Palette indexes cannot be averaged as colours, so 8-bit output is checked only for its
    // height and repeated last row.
    if (bytes == 1) continue;
    for (size_t i = 0; i < row; i += size_t(bytes)) {
      // Rows 0 and 2 come from coded rows, and row 1 between them must be their average.
      const uint8_t *a = line(0) + i, *m = line(1) + i, *b = line(2) + i;
      if (bytes == 2) {
        unsigned va = get_le16(a), vm = get_le16(m), vb = get_le16(b);
        for (int shift : {0, 5, 10}) {
          // Each 5-bit field is averaged by itself and rounded down: 10 and 13 give 23 >> 1 = 11.
          // Averaging whole words would let bits of one colour spill into the next.
          ASSERT_EQ((vm >> shift) & 31, ((((va >> shift) & 31) + ((vb >> shift) & 31)) >> 1));
        }
        ASSERT_EQ(vm & 0x8000, 0u);
      } else {
        // The bytes are widened to int before the addition, so 255 + 254 = 509 does not wrap and
        // gives 254, rounded down.
        for (int c = 0; c < 3; ++c) ASSERT_EQ(m[c], (a[c] + b[c]) >> 1);
        if (bytes == 4) {
          ASSERT_EQ(m[3], 0);
        }
      }
    }
  }
}

// Covers three sources of an 8-bit palette: one stored in the compressed file, one made by
// reducing a full-colour JPEG, and the grey ramp of a one-channel JPEG.
TEST(Unsqz4EightBit, PalettesReductionAndGrey) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  smooth_tga(dir.file("s.tga"), 64, 48, false);
  ASSERT_EQ(sqz4({dir.file("s.tga"), dir.file("p.cmp"), "/ZP"}).exit_status, 18);
  ASSERT_EQ(unsqz4({dir.file("p.cmp"), dir.file("p.tga"), "/TGA8"}).exit_status, 18);
  Bytes z = read_file(dir.file("p.cmp")), t = read_file(dir.file("p.tga"));
  ASSERT_EQ(t[1], 1);
  ASSERT_EQ(get_le16(&t[5]), 256);
  // The compressed file keeps its palette at offset 24 as red, green, blue, so the index runs
  // backwards within an entry: for i = 1 and c = 0, t[21] must equal z[29].
  for (int i = 0; i < 256; ++i)  // the file's own palette (TGA maps are blue, green, red)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(t[18 + 3 * i + c], z[24 + 3 * i + 2 - c]) << i;

  ASSERT_EQ(sqz4({dir.file("s.tga"), dir.file("j.jpg"), "/JFIF"}).exit_status, 18);
  ASSERT_EQ(unsqz4({dir.file("j.jpg"), dir.file("j.tga"), "/TGA8"}).exit_status, 18);
  Bytes j = read_file(dir.file("j.tga"));
  EXPECT_EQ(j[2], 1);
  // Header, colour map and one byte a pixel: 18 + 768 + 3072 = 3858, with nothing after the
  // pixels.
  EXPECT_EQ(j.size(), 18u + 768 + 64 * 48);

  write_netpbm(dir.file("g.pgm"), [] {
    Picture p;
    p.width = 32, p.height = 16, p.channels = 1;
    // Grey levels run from 20 to 219 and then repeat, so the picture does not use the whole range,
    // yet the ramp below must still have all 256 entries.
    for (int i = 0; i < 32 * 16; ++i) p.pixels.push_back(uint8_t(i % 200 + 20));
    return p;
  }());
  ASSERT_EQ(
      run_program("/usr/bin/cjpeg", {"-outfile", dir.file("g.jpg"), dir.file("g.pgm")}).exit_status,
      0);
  ASSERT_EQ(unsqz4({dir.file("g.jpg"), dir.file("g.tga"), "/TGA8"}).exit_status, 18);
  Bytes g = read_file(dir.file("g.tga"));
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(g[18 + 3 * i + c], i);  // the grey ramp
  ASSERT_EQ(unsqz4({dir.file("g.jpg"), dir.file("g24.tga")}).exit_status, 18);
  Bytes g24 = read_file(dir.file("g24.tga"));
  // A grey source written at 24 bits must have three equal bytes in each pixel; colour conversion
  // may not add a tint.
  for (size_t i = 18; i + 2 < g24.size(); i += 3)
    ASSERT_TRUE(g24[i] == g24[i + 1] && g24[i] == g24[i + 2]);
}

TEST(Unsqz4Damaged, FilesGiveTheirStatusAndTheWalkGoesOn) {
  ScratchDir dir;
  smooth_tga(dir.file("s.tga"), 60, 40, false);
  ::mkdir(dir.file("in").c_str(), 0755);
  // Each format is damaged in two ways, by cutting the file short and by changing one byte.
  // substr(1) drops the option's slash, which would otherwise act as a directory separator in the
  // file name.
  for (std::string option : {"/Z", "/JFIF", "/JTIF"}) {
    ASSERT_EQ(sqz4({dir.file("s.tga"), dir.file("good.bin"), option}).exit_status, 18);
    Bytes good = read_file(dir.file("good.bin"));
    for (size_t n : {size_t(10), size_t(30), good.size() / 2, good.size() - 3})
      write_file(dir.file("in/cut" + std::to_string(n) + option.substr(1)),
                 Bytes(good.begin(), good.begin() + long(n)));
    // Spreads the changes over the file: for 900 bytes the step is 100 and i runs 5, 105, up to
    // 805, giving nine files. The exclusive or with a non-zero value always changes the byte.
    for (size_t i = 5; i < good.size(); i += good.size() / 9) {
      Bytes bad = good;
      bad[i] ^= 0x5A;
      write_file(dir.file("in/flip" + std::to_string(i) + option.substr(1)), bad);
    }
  }
  // good.bin still holds the intact output of the last option, /JTIF.
  write_file(dir.file("in/zz_last.cmp"), read_file(dir.file("good.bin")));
  // The targets go beside the in directory rather than into it, so outputs do not mix with the
  // sources. No status is demanded of a single damaged file, only that the whole walk ends
  // normally.
  RunResult r = unsqz4({dir.path() + "/in/*.*", dir.path() + "/out*.*"});
  EXPECT_EQ(r.exit_status, 18);
  EXPECT_NE(r.output.find("zz_last"), std::string::npos);  // the walk reached the last file
}

TEST(Unsqz4Memory, WithoutEmsAndXmsTheImageGoesThroughATemporaryFile) {
  // Temporary files get a directory of their own, so whatever is listed there after the run was
  // left behind by unsqz4.
  ScratchDir dir, tmp;
  smooth_tga(dir.file("s.tga"), 200, 120, false);
  ASSERT_EQ(sqz4({dir.file("s.tga"), dir.file("s.jpg"), "/JFIF"}).exit_status, 18);
  RunResult r = run_program(UNSQZ4_PATH, {dir.file("s.jpg"), dir.file("t.tga"), "/TGA8"}, {},
                            {{"SQZ4_EMS_KB", "0"}, {"SQZ4_XMS_KB", "0"}, {"TMP", tmp.path()}});
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  EXPECT_TRUE(list_files(tmp.path()).empty());  // the temporary files are gone
  Bytes t = read_file(dir.file("t.tga"));
  EXPECT_EQ(t.size(), 18u + 768 + 200 * 120);
  // A budget too small for one band of the full width: a status, not a crash.
  r = run_program(UNSQZ4_PATH, {dir.file("s.jpg"), dir.file("u.tga")}, {},
                  {{"SQZ4_FREE_KB", "10"}});
  EXPECT_NE(r.output.find("ERROR -1 DECOMPRESSING"), std::string::npos);
  // A budget that holds no band of the full width: the rows are decoded in pieces, in every
  // route, to the same file on one thread and on four.
  smooth_tga(dir.file("wide.tga"), 2000, 40, false);
  ASSERT_EQ(sqz4({dir.file("wide.tga"), dir.file("wide.jpg"), "/JFIF"}).exit_status, 18);
  // whole.out is made once under the default limits for each format, and both 64 KB runs must
  // match it byte for byte.
  for (std::string depth : {"/TGA8", "/TGA24", "/BMP24", "/GIF"}) {
    ASSERT_EQ(unsqz4({dir.file("wide.jpg"), dir.file("whole.out"), depth}).exit_status, 18);
    for (const char* threads : {"1", "4"}) {
      r = run_program(UNSQZ4_PATH, {dir.file("wide.jpg"), dir.file("w.out"), depth}, {},
                      {{"SQZ4_FREE_KB", "64"}, {"SQZ4_THREADS", threads}});
      EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << depth << r.output;
      EXPECT_EQ(read_file(dir.file("w.out")), read_file(dir.file("whole.out")))
          << depth << ", " << threads << " threads";
    }
  }
}

// A progressive JFIF's coefficients are kept in the store: without EMS and XMS, and with little
// conventional memory, they go to temporary files (gone afterwards) and every TGA output is what
// the default store gives, djpeg's picture at 45 dB or more.
TEST(Unsqz4Memory, ProgressiveCoefficientsSpillToTemporaryFiles) {
  REQUIRE_LIBJPEG();
  ScratchDir dir, tmp;
  const Picture original = smooth_tga(dir.file("p.tga"), 300, 200, true);
  write_netpbm(dir.file("p.ppm"), original);
  ASSERT_EQ(run_program("/usr/bin/cjpeg",
                        {"-progressive", "-outfile", dir.file("p.jpg"), dir.file("p.ppm")})
                .exit_status,
            0);
  Djpeg want = djpeg_decode(dir.file("p.jpg"), dir.file("ref.ppm"));
  ASSERT_TRUE(want.ok);
  // For each depth, a.tga comes from the default store and b.tga from the run without EMS and XMS
  // and with 200 KB free.
  for (std::string depth : {"/TGA24", "/TGA16", "/TGA8"}) {
    SCOPED_TRACE(depth);
    RunResult r = run_program(UNSQZ4_PATH, {dir.file("p.jpg"), dir.file("a.tga"), depth});
    ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    r = run_program(
        UNSQZ4_PATH, {dir.file("p.jpg"), dir.file("b.tga"), depth}, {},
        {{"SQZ4_EMS_KB", "0"}, {"SQZ4_XMS_KB", "0"}, {"SQZ4_FREE_KB", "200"}, {"TMP", tmp.path()}});
    ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    // A decode that notes damage can still succeed and print only a warning, which the search for
    // ERROR would miss.
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
    EXPECT_TRUE(list_files(tmp.path()).empty());
    EXPECT_EQ(read_file(dir.file("a.tga")), read_file(dir.file("b.tga")));
    // Only the 24-bit output is held to 45 dB; the other depths drop colour precision and are
    // checked by comparing the two runs.
    if (depth == "/TGA24") {
      EXPECT_GE(psnr(pillow_any_rgb(dir.file("a.tga")), want.picture), 45.0);
    }
    // Both files are removed so that the next depth cannot compare leftovers of this one.
    EXPECT_TRUE(platform::remove_file(dir.file("a.tga")));
    EXPECT_TRUE(platform::remove_file(dir.file("b.tga")));
  }
}

// The picture of an 8-bit output without a palette is kept for its reduction in whichever store
// takes it (EMS, XMS or a temporary file): /TGA8 must be, byte for byte, what the TGA writer
// makes of the /TGA24 picture (a 24-bit record it reduces itself), for a JFIF of cjpeg's, top
// row first, with many scattered colours, and for a half-height ZUNT file, bottom row first,
// whose doubled rows are averages of full 8-bit values.
TEST(Unsqz4Memory, ReducedPicturesInEveryStoreAreThoseOfTheFullColourPicture) {
  REQUIRE_LIBJPEG();
  ScratchDir dir, tmp;
  Picture noise;
  noise.width = 200, noise.height = 120, noise.channels = 3;  // 48,000 bytes at 16 bits
  // The fixed seed gives the same picture on every run. Unsigned arithmetic wraps modulo 2^32, and
  // the bytes are taken from high bits because the low bits of such a generator repeat after short
  // periods.
  uint32_t seed = 15;
  for (int i = 0; i < 200 * 120 * 3; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise.pixels.push_back(uint8_t(seed >> 23));
  }
  write_netpbm(dir.file("noise.ppm"), noise);
  ASSERT_EQ(
      run_program("/usr/bin/cjpeg", {"-outfile", dir.file("noise.jpg"), dir.file("noise.ppm")})
          .exit_status,
      0);
  smooth_tga(dir.file("tall.tga"), 160, 300, false);
  ASSERT_EQ(sqz4({dir.file("tall.tga"), dir.file("half.cmp"), "/MC"}).exit_status, 18);
  // Makes sure that the second source really takes the half-height route.
  ASSERT_EQ(read_file(dir.file("half.cmp"))[6] & 0x80, 0x80);

  // Each list takes away one more store: the empty one leaves the defaults, the next turns EMS
  // off, and the last turns off XMS too, so that the temporary file remains.
  const std::vector<std::pair<std::string, std::string>> ems = {}, xms = {{"SQZ4_EMS_KB", "0"}},
                                                         temp_file = {{"SQZ4_EMS_KB", "0"},
                                                                      {"SQZ4_XMS_KB", "0"},
                                                                      {"TMP", tmp.path()}};
  for (const std::string source : {"noise.jpg", "half.cmp"}) {
    ASSERT_EQ(unsqz4({dir.file(source), dir.file("t24.tga"), "/TGA24"}).exit_status, 18);
    MemoryServices services = make_services(0, 64 * 1024);
    ImageRecord record;
    // The expected file is made inside the test process: the 24-bit output is loaded and the TGA
    // writer reduces it to 8 bits.
    ASSERT_EQ(read_tga(dir.file("t24.tga"), record, kLoadLines, memory_preference::extended, 0, 0,
                       services),
              st::ok);
    ASSERT_EQ(record.bits_per_pixel, 24);
    ASSERT_EQ(write_tga(dir.file("want.tga"), record, 8, services), st::ok);
    // The store is released only after want.tga has been written from it.
    free_image_store(record);
    const Bytes want = read_file(dir.file("want.tga"));
    ASSERT_EQ(want.size(), 18u + 768 + size_t(record.width) * record.height);
    for (const auto* env : {&ems, &xms, &temp_file}) {
      SCOPED_TRACE(source + (env == &ems ? " in EMS" : env == &xms ? " in XMS" : " in a file"));
      RunResult r =
          run_program(UNSQZ4_PATH, {dir.file(source), dir.file("t8.tga"), "/TGA8"}, {}, *env);
      EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
      // Compared as a plain truth value, so a mismatch does not print tens of thousands of bytes.
      EXPECT_TRUE(read_file(dir.file("t8.tga")) == want);
      EXPECT_TRUE(list_files(tmp.path()).empty());
    }
  }
}
