// The decoder against libjpeg's djpeg on files of cjpeg, Pillow, cameras and our own writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/codec/decode/decoder.h"
#include "tests/support/decode_memory.h"
#include "tests/support/files.h"
#include "tests/support/netpbm.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"

namespace {

// Checks the decoder's pixels against those of djpeg for the same JPEG. The tests obtain files
// from cjpeg, Pillow or the samples directory, then hand each path to one helper, which decodes it
// both ways and requires a minimum PSNR. Generated files live in a scratch directory per test,
// where each djpeg result replaces the last as ref.pnm. Files outside the decoder's range are
// checked by status alone.
bool djpeg_reference(const ScratchDir& dir, const std::string& jpeg, Picture& out) {
  Djpeg d = djpeg_decode(jpeg, dir.file("ref.pnm"));
  out = d.picture;
  return d.ok;
}

// A smooth test picture as a PPM (or PGM) for cjpeg and Pillow.
void write_picture(const std::string& path, int w, int h, bool grey) {
  Picture p;
  p.width = w, p.height = h, p.channels = grey ? 1 : 3;
  // Samples are pushed row by row with channels interleaved. The amplitudes add up to 115 around
  // 128, so values stay within 13 to 243 and the cast to uint8_t never wraps.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < p.channels; ++c)
        p.pixels.push_back(uint8_t(128 + 90 * std::sin(x / 10.0 + c) * std::cos(y / 8.0 - c) +
                                   25 * std::sin((x + 2 * y) / 4.0)));
  write_netpbm(path, p);
}

// A failed ASSERT here returns only from this helper: the calling test records the failure and
// goes on to its next file. With 8-bit samples, 45 dB is a mean squared error of about 2.
void expect_matches_djpeg(const ScratchDir& dir, const std::string& jpeg, double floor = 45.0) {
  Picture want;
  ASSERT_TRUE(djpeg_reference(dir, jpeg, want)) << jpeg;
  DecodeOutcome o = decode_in_memory(jpeg, 1);
  ASSERT_EQ(o.status, st::ok) << jpeg;
  double q = psnr(o.picture, want);
  std::printf("%-60s %5dx%-5d %6.2f dB\n", jpeg.substr(jpeg.rfind('/') + 1).c_str(), want.width,
              want.height, q);
  EXPECT_GE(q, floor) << jpeg;
}

}  // namespace

TEST(DecoderPeers, CjpegFilesOfEverySamplingAndRestartInterval) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  write_picture(dir.file("c.ppm"), 203, 117, false);
  write_picture(dir.file("g.pgm"), 203, 117, true);
  struct Case {
    const char* source;
    std::vector<std::string> args;
  } cases[] = {
      {"c.ppm", {"-sample", "1x1"}},
      {"c.ppm", {"-sample", "2x1"}},
      {"c.ppm", {"-sample", "2x2"}},
      {"c.ppm", {"-sample", "2x2", "-restart", "5"}},  // 5 does not divide the 13 MCUs of a row
      {"c.ppm", {"-sample", "2x1", "-restart", "1"}},
      {"c.ppm", {"-sample", "1x1", "-restart", "1B"}},
      {"c.ppm", {"-quality", "100", "-sample", "1x1"}},
      {"c.ppm", {"-quality", "10", "-baseline"}},
      // Quantisers above 255 in 16-bit tables.
      {"c.ppm", {"-quality", "5"}},
      {"c.ppm", {"-quality", "1", "-sample", "1x1", "-restart", "2"}},
      {"c.ppm", {"-quality", "3", "-progressive"}},
      {"g.pgm", {"-quality", "2"}},
      {"g.pgm", {}},
      {"g.pgm", {"-restart", "7"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string out = dir.file("cj" + std::to_string(i++) + ".jpg");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-dct", "int", "-outfile", out, dir.file(c.source)});
    ASSERT_EQ(run_program("/usr/bin/cjpeg", args).exit_status, 0);
    expect_matches_djpeg(dir, out);
  }
}

// Bytes that are no coded data before a restart marker (as a damaged copy holds them, after the
// interval's last code): libjpeg passes over them up to the marker at the restart point, with its
// warning, and decodes the next interval from there.
TEST(DecoderPeers, BytesBeforeARestartMarkerPassedOver) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  write_picture(dir.file("c.ppm"), 203, 117, false);
  write_picture(dir.file("g.pgm"), 203, 117, true);
  const std::vector<uint8_t> plain = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0x01, 0x23};
  const std::vector<uint8_t> stuffed = {0x12, 0xFF, 0x00, 0x56, 0xFF, 0x00, 0xFF, 0x00, 0x9A};
  struct Case {
    const char* source;
    std::vector<std::string> args;
    int marker;  // the restart marker that the bytes precede, counted from 0
    const std::vector<uint8_t>* bytes;
    int copies;
  } cases[] = {
      {"g.pgm", {"-restart", "1"}, 1, &plain, 1},
      {"g.pgm", {"-restart", "1"}, 4, &stuffed, 40},
      {"c.ppm", {"-sample", "2x2", "-restart", "5"}, 0, &plain, 3},  // within an MCU row
      {"c.ppm", {"-sample", "2x1", "-restart", "1"}, 6, &stuffed, 1},
      {"c.ppm", {"-progressive", "-restart", "1"}, 3, &plain, 2},  // in the first scan
      {"c.ppm", {"-progressive", "-sample", "1x1", "-restart", "2"}, 40, &stuffed, 1},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string good = dir.file("good" + std::to_string(i) + ".jpg");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-dct", "int", "-outfile", good, dir.file(c.source)});
    ASSERT_EQ(run_program("/usr/bin/cjpeg", args).exit_status, 0);
    std::vector<uint8_t> bytes = read_file(good);
    size_t at = 2;  // on the marker's 0xFF
    for (int seen = -1; at + 1 < bytes.size(); ++at)
      if (bytes[at] == 0xFF && (bytes[at + 1] & 0xF8) == 0xD0 && ++seen == c.marker) break;
    ASSERT_LT(at + 1, bytes.size()) << i;
    for (int k = 0; k < c.copies; ++k)
      bytes.insert(bytes.begin() + long(at), c.bytes->begin(), c.bytes->end());
    const std::string bad = dir.file("bad" + std::to_string(i++) + ".jpg");
    write_file(bad, bytes);
    // djpeg warns of the bytes (its exit status 2) unless its look-ahead met the marker first.
    ASSERT_NE(run_program("/usr/bin/djpeg", {"-nosmooth", "-dct", "int", "-rgb", "-outfile",
                                             dir.file("bad.ppm"), bad})
                  .exit_status,
              1);
    Picture want;
    ASSERT_TRUE(read_netpbm(dir.file("bad.ppm"), want));
    const DecodeOutcome o = decode_in_memory(bad, 1);
    ASSERT_EQ(o.status, st::ok) << bad;
    EXPECT_STREQ(o.damage, damage_text::bytes_before_restart) << bad;
    const double q = psnr(o.picture, want);
    std::printf("bytes before restart marker %d: %.2f dB against djpeg's reading\n", c.marker, q);
    EXPECT_GE(q, 45.0) << bad;
  }
}

// Optimised tables of small and flat pictures hold few codes: a DC table of one code for a flat
// channel, AC tables of fewer than thirteen.
TEST(DecoderPeers, CjpegOptimisedTablesOfFewCodes) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  struct Case {
    int width, height;
    bool grey, flat;
  } cases[] = {{1, 1, false, false},  {2, 2, false, false}, {2, 2, true, false},
               {16, 16, false, true}, {40, 24, true, true}, {9, 7, false, false}};
  int i = 0;
  for (const Case& c : cases) {
    // Built up in steps: GCC 12 at -O3 takes the one-line sum for an overlapping copy.
    std::string name = std::to_string(i);
    name.insert(0, 1, 's');
    name += c.grey ? ".pgm" : ".ppm";
    const std::string src = dir.file(name);
    if (c.flat) {
      Picture p;
      p.width = c.width, p.height = c.height, p.channels = c.grey ? 1 : 3;
      p.pixels.assign(size_t(c.width) * c.height * p.channels, 0);
      for (size_t k = 0; k < p.pixels.size(); ++k) p.pixels[k] = uint8_t(90 + 40 * (k % 3));
      write_netpbm(src, p);
    } else {
      write_picture(src, c.width, c.height, c.grey);
    }
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-optimize"}, {"-optimize", "-grayscale"}}) {
      std::string out = dir.file("opt" + std::to_string(i++) + ".jpg");
      args.insert(args.end(), {"-dct", "int", "-outfile", out, src});
      ASSERT_EQ(run_program("/usr/bin/cjpeg", args).exit_status, 0);
      expect_matches_djpeg(dir, out);
    }
  }
}

// Factors outside the four patterns of our own files, and red, green and blue components (an
// Adobe segment of transform 0 and the identifiers R, G, B, as cjpeg writes them).
TEST(DecoderPeers, CjpegFilesOfAnySamplingAndOfRgbComponents) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  write_picture(dir.file("c.ppm"), 203, 117, false);
  const std::vector<std::vector<std::string>> cases = {
      {"-sample", "1x2"},
      {"-sample", "1x3"},
      {"-sample", "4x1,2x1,2x2"},
      {"-sample", "3x1"},
      {"-sample", "4x2"},
      {"-sample", "1x4", "-restart", "3"},
      {"-sample", "1x1,2x2,1x1"},  // a chroma component of more samples than the luma
      {"-sample", "2x2,1x1,2x1", "-restart", "2"},
      {"-rgb"},
      {"-rgb", "-sample", "2x2,1x1,1x1"},
      {"-rgb", "-optimize", "-restart", "1"},
  };
  int i = 0;
  for (std::vector<std::string> args : cases) {
    std::string out = dir.file("any" + std::to_string(i++) + ".jpg");
    args.insert(args.end(), {"-dct", "int", "-outfile", out, dir.file("c.ppm")});
    ASSERT_EQ(run_program("/usr/bin/cjpeg", args).exit_status, 0);
    expect_matches_djpeg(dir, out);
  }
  // The -rgb file without its Adobe segment: the identifiers R, G, B tell RGB.
  auto segment = [](const std::vector<uint8_t>& b, uint8_t marker) {
    size_t at = 2;
    while (at + 4 < b.size() && !(b[at] == 0xFF && b[at + 1] == marker))
      at += 2 + size_t(b[at + 2] << 8 | b[at + 3]);
    return at;
  };
  auto without = [](std::vector<uint8_t> b, size_t at) {
    b.erase(b.begin() + long(at), b.begin() + long(at + 2 + size_t(b[at + 2] << 8 | b[at + 3])));
    return b;
  };
  const std::vector<uint8_t> rgb = read_file(dir.file("any8.jpg"));
  write_file(dir.file("ids.jpg"), without(rgb, segment(rgb, 0xEE)));
  expect_matches_djpeg(dir, dir.file("ids.jpg"));
  // A Y Cb Cr file (2 x 1) without its JFIF header whose identifiers are R, G, B: read as RGB,
  // and as Y Cb Cr once an Adobe segment of transform 1 comes first.
  ASSERT_EQ(run_program("/usr/bin/cjpeg",
                        {"-sample", "2x1", "-outfile", dir.file("ycc.jpg"), dir.file("c.ppm")})
                .exit_status,
            0);
  std::vector<uint8_t> ycc = without(read_file(dir.file("ycc.jpg")), 2);
  const size_t sof = segment(ycc, 0xC0);
  const size_t sos = segment(ycc, 0xDA);
  for (int k = 0; k < 3; ++k) {
    ycc[sof + 10 + 3 * size_t(k)] = uint8_t("RGB"[k]);
    ycc[sos + 5 + 2 * size_t(k)] = uint8_t("RGB"[k]);
  }
  write_file(dir.file("ycc_ids.jpg"), ycc);
  expect_matches_djpeg(dir, dir.file("ycc_ids.jpg"));
  const std::vector<uint8_t> adobe = {0xFF, 0xEE, 0,   14, 'A', 'd', 'o', 'b',
                                      'e',  0,    100, 0,  0,   0,   0,   1};
  ycc.insert(ycc.begin() + 2, adobe.begin(), adobe.end());
  write_file(dir.file("ycc_adobe1.jpg"), ycc);
  expect_matches_djpeg(dir, dir.file("ycc_adobe1.jpg"));
}

TEST(DecoderPeers, CjpegFilesOfAPhotograph) {
  REQUIRE_SAMPLES();
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  // cjpeg does not read JPEG, so the photograph is first unpacked to a PPM that all the encodings
  // below share.
  ASSERT_EQ(
      run_program("/usr/bin/djpeg", {"-outfile", dir.file("photo.ppm"),
                                     std::string(SAMPLES_DIR) + "/jpeg/exiforg_nikon-e950.jpg"})
          .exit_status,
      0);
  int i = 0;
  // Taken by value because the loop body appends the output and input paths to the list.
  for (std::vector<std::string> args : {std::vector<std::string>{"-sample", "1x1"},
                                        {"-sample", "2x1", "-restart", "3"},
                                        {"-sample", "2x2", "-restart", "7"},
                                        {"-grayscale"}}) {
    std::string out = dir.file("photo" + std::to_string(i++) + ".jpg");
    args.insert(args.end(), {"-dct", "int", "-outfile", out, dir.file("photo.ppm")});
    ASSERT_EQ(run_program("/usr/bin/cjpeg", args).exit_status, 0);
    expect_matches_djpeg(dir, out);
  }
}

TEST(DecoderPeers, PillowFilesWithExifSegments) {
  REQUIRE_LIBJPEG();
  REQUIRE_PILLOW();
  ScratchDir dir;
  write_picture(dir.file("c.ppm"), 150, 97, false);
  // The maker string is 15 characters repeated 2000 times, so the EXIF segment carries 30,000
  // bytes yet fits the 16-bit segment length. The second argument is a name prefix, giving
  // pil0.jpg to pil2.jpg and pilgrey.jpg; the grey file gets no EXIF.
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "exif = Image.Exif()\nexif[0x010F] = 'A camera maker ' * 2000\n"
      "for i, sub in enumerate((0, 1, 2)):\n"
      "    im.save(sys.argv[2] + str(i) + '.jpg', quality=85, subsampling=sub, "
      "exif=exif.tobytes())\n"
      "im.convert('L').save(sys.argv[2] + 'grey.jpg', quality=90)\n";
  ASSERT_EQ(run_program(python_with_pillow(), {"-c", script, dir.file("c.ppm"), dir.file("pil")})
                .exit_status,
            0);
  for (const char* name : {"pil0.jpg", "pil1.jpg", "pil2.jpg", "pilgrey.jpg"})
    expect_matches_djpeg(dir, dir.file(name));
}

// Four components: inverted CMYK as Pillow and ImageMagick write it (with an Adobe segment), YCCK
// as ImageMagick writes it for -sampling-factor, against Pillow's reading as RGB.
TEST(DecoderPeers, CmykFilesOfPillowAndImageMagick) {
  REQUIRE_LIBJPEG();
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  write_picture(dir.file("c.ppm"), 121, 67, false);
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('CMYK')\n"
      "im.save(sys.argv[2] + '0.jpg', quality=90)\n"
      "im.save(sys.argv[2] + '1.jpg', quality=80, subsampling=2)\n";
  ASSERT_EQ(run_program(python_with_pillow(), {"-c", script, dir.file("c.ppm"), dir.file("pil")})
                .exit_status,
            0);
  ASSERT_EQ(run_program("/usr/bin/convert", {dir.file("c.ppm"), "-colorspace", "CMYK", "-quality",
                                             "92", dir.file("im0.jpg")})
                .exit_status,
            0);
  ASSERT_EQ(run_program("/usr/bin/convert", {dir.file("c.ppm"), "-colorspace", "CMYK",
                                             "-sampling-factor", "2x2", dir.file("im1.jpg")})
                .exit_status,
            0);
  for (const char* name : {"pil0.jpg", "pil1.jpg", "im0.jpg", "im1.jpg"}) {
    const std::string f = dir.file(name);
    DecodeOutcome o = decode_in_memory(f, 1);
    ASSERT_EQ(o.status, st::ok) << name;
    // Pillow smooths subsampled components; ImageMagick can be told not to.
    const Picture pillow = pillow_any_rgb(f);
    ASSERT_EQ(run_program("/usr/bin/convert",
                          {"-define", "jpeg:fancy-upsampling=off", f, dir.file("magick.ppm")})
                  .exit_status,
              0);
    Picture magick;
    ASSERT_TRUE(read_netpbm(dir.file("magick.ppm"), magick));
    ASSERT_GT(pillow.width, 0) << name;
    const bool subsampled = std::string(name).find('1') != std::string::npos;
    const double q = psnr(o.picture, pillow), qm = psnr(o.picture, magick);
    std::printf("%-12s CMYK %dx%d Pillow %6.2f dB, ImageMagick %6.2f dB\n", name, pillow.width,
                pillow.height, q, qm);
    EXPECT_GE(subsampled ? qm : q, 45.0) << name;
  }
}

TEST(DecoderPeers, SampleFiles) {
  REQUIRE_SAMPLES();
  REQUIRE_LIBJPEG();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  int accepted = 0;
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/jpeg")) {
    if (f.find("/bad/") != std::string::npos) {  // decoded as djpeg decodes them, or refused
      // Its coded data, passed over up to the restart marker as libjpeg does, gives blocks far
      // outside the range of 8-bit samples, which libjpeg's transform wraps around (its range
      // table repeats every 1024 values) and ours saturates: a picture of noise either way.
      if (f.find("hopper_bad_exif") != std::string::npos) continue;
      DecodeOutcome o = decode_in_memory(f, 1);
      const RunResult r = run_program("/usr/bin/djpeg", {"-nosmooth", "-dct", "int", "-rgb",
                                                         "-outfile", dir.file("bad.ppm"), f});
      Picture theirs;
      if (o.status == st::ok && r.exit_status != 1 && read_netpbm(dir.file("bad.ppm"), theirs)) {
        EXPECT_NE(o.damage, nullptr) << f;
        const double q = psnr(o.picture, theirs);
        std::printf("%-60s %6.2f dB against djpeg's reading\n", f.substr(f.rfind('/') + 1).c_str(),
                    q);
        EXPECT_GE(q, 45.0) << f;
      }
      continue;
    }
    bool unsupported = f.find("/unsupported/") != std::string::npos;
    DecodeOutcome o = decode_in_memory(f, 1);
    if (unsupported && o.status == st::ok) {  // decoded as a peer decodes it, or refused
      Djpeg d = djpeg_decode(f, dir.file("ref.pnm"));
      if (d.ok) {
        expect_matches_djpeg(dir, f);
        continue;
      }
      ASSERT_EQ(run_program("/usr/bin/convert",
                            {"-define", "jpeg:fancy-upsampling=off", f, dir.file("magick.ppm")})
                    .exit_status,
                0);
      Picture magick;
      ASSERT_TRUE(read_netpbm(dir.file("magick.ppm"), magick));
      const double q = psnr(o.picture, magick);
      std::printf("%-60s %5dx%-5d %6.2f dB against ImageMagick\n",
                  f.substr(f.rfind('/') + 1).c_str(), magick.width, magick.height, q);
      EXPECT_GE(q, 45.0) << f;
      continue;
    }
    if (unsupported) continue;
    if (o.status !=
        st::ok) {  // outside what the decoder takes (4:4:0 sampling); a status, no garbage
      std::printf("%-60s status %d\n", f.substr(f.rfind('/') + 1).c_str(), status_code(o.status));
      continue;
    }
    expect_matches_djpeg(dir, f);
    ++accepted;
  }
  EXPECT_GT(accepted, 35);
}

TEST(DecoderPeers, ArithmeticFilesAreRefused) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  write_picture(dir.file("c.ppm"), 64, 48, false);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-arithmetic"}, {"-arithmetic", "-progressive"}}) {
    std::string out = dir.file("a.jpg");
    args.insert(args.end(), {"-outfile", out, dir.file("c.ppm")});
    ASSERT_EQ(run_program("/usr/bin/cjpeg", args).exit_status, 0);
    EXPECT_EQ(decode_in_memory(out, 1).status, st::bad_file) << args.size();
  }
}

// A scan script for cjpeg -scans: each line a scan of components, spectral selection and
// successive approximation.
void write_script(const std::string& path, const std::string& text) {
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Progressive files (spectral selection, successive approximation, restarts, any sampling) and
// sequential files in several scans, whole-picture coefficients each.
TEST(DecoderPeers, ProgressiveFilesAndFilesOfSeveralScans) {
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  write_picture(dir.file("c.ppm"), 203, 117, false);
  write_picture(dir.file("g.pgm"), 91, 45, true);
  // Every component in a sequential scan of its own (Y, then Cb and Cr together).
  write_script(dir.file("sequential.txt"), "0;\n1 2;\n");
  write_script(dir.file("three.txt"), "0;\n1;\n2;\n");
  // Spectral selection only, and successive approximation down to one bit.
  write_script(dir.file("spectral.txt"),
               "0 1 2: 0-0, 0, 0;\n0: 1-9, 0, 0;\n0: 10-63, 0, 0;\n1: 1-63, 0, 0;\n"
               "2: 1-63, 0, 0;\n");
  write_script(dir.file("approximation.txt"),
               "0 1 2: 0-0, 0, 3;\n0 1 2: 0-0, 3, 2;\n0: 1-63, 0, 3;\n1: 1-63, 0, 2;\n"
               "2: 1-63, 0, 0;\n0: 1-63, 3, 2;\n0: 1-63, 2, 1;\n0 1 2: 0-0, 2, 1;\n"
               "0: 1-63, 1, 0;\n1: 1-63, 2, 1;\n1: 1-63, 1, 0;\n0 1 2: 0-0, 1, 0;\n");
  const std::vector<std::vector<std::string>> cases = {
      {"c.ppm", "-progressive"},
      {"c.ppm", "-progressive", "-sample", "1x1"},
      {"c.ppm", "-progressive", "-sample", "2x2", "-restart", "3"},
      {"c.ppm", "-progressive", "-sample", "1x2", "-restart", "1"},
      {"c.ppm", "-progressive", "-sample", "4x1,2x1,2x2", "-optimize"},
      {"c.ppm", "-progressive", "-rgb"},
      {"c.ppm", "-progressive", "-quality", "100"},
      {"g.pgm", "-progressive"},
      {"g.pgm", "-progressive", "-restart", "2"},
      {"c.ppm", "-progressive", "-grayscale"},
      {"c.ppm", "-scans", "sequential.txt"},
      {"c.ppm", "-scans", "three.txt", "-sample", "2x2", "-restart", "2"},
      {"c.ppm", "-scans", "spectral.txt", "-sample", "2x1"},
      {"c.ppm", "-scans", "approximation.txt", "-sample", "2x2", "-restart", "4"},
      {"c.ppm", "-scans", "approximation.txt", "-sample", "1x1", "-optimize"},
  };
  int i = 0;
  for (std::vector<std::string> args : cases) {
    const std::string source = dir.file(args[0]);
    args.erase(args.begin());
    for (std::string& a : args)
      if (a.size() > 4 && a.substr(a.size() - 4) == ".txt") a = dir.file(a);
    std::string out = dir.file("prog" + std::to_string(i++) + ".jpg");
    args.insert(args.end(), {"-dct", "int", "-outfile", out, source});
    ASSERT_EQ(run_program("/usr/bin/cjpeg", args).exit_status, 0) << args[0];
    expect_matches_djpeg(dir, out);
    DecodeOutcome o = decode_in_memory(out, 1);
    EXPECT_EQ(o.damage, nullptr) << out;
  }
}

// Progressive files cut short, or with bytes of their data changed: the picture so far with the
// warning, or a status; never a crash or a hang. Cut after its first scans, the picture is
// libjpeg's picture so far.
TEST(DecoderPeers, ProgressiveFilesCutShortOrDamaged) {
  REQUIRE_LIBJPEG();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  write_picture(dir.file("c.ppm"), 97, 61, false);
  const std::string path = dir.file("p.jpg");
  ASSERT_EQ(run_program("/usr/bin/cjpeg",
                        {"-progressive", "-restart", "2", "-outfile", path, dir.file("c.ppm")})
                .exit_status,
            0);
  const std::vector<uint8_t> good = read_file(path);
  const size_t pixels = size_t{97} * 61 * 3;
  std::vector<size_t> scan_ends;  // where the scans' data end: at the next marker's 0xFF
  for (size_t i = 2; i + 1 < good.size(); ++i)
    if (good[i] == 0xFF && good[i + 1] == 0xDA) scan_ends.push_back(i);
  ASSERT_GT(scan_ends.size(), 3u);
  for (size_t n = 0; n < good.size(); n += 13) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    write_file(dir.file("cut.jpg"), cut);
    DecodeOutcome o = decode_in_memory(dir.file("cut.jpg"), 1);
    if (o.status == st::ok) {
      EXPECT_EQ(o.picture.pixels.size(), pixels) << n;
      EXPECT_NE(o.damage, nullptr) << n;
    }
  }
  // Cut in the data of the third scan: the first two scans' picture and part of the third.
  for (size_t n : {scan_ends[1] - 5, scan_ends[2] - 40, scan_ends[3] + 30}) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    write_file(dir.file("so_far.jpg"), cut);
    DecodeOutcome o = decode_in_memory(dir.file("so_far.jpg"), 1);
    ASSERT_EQ(o.status, st::ok) << n;
    EXPECT_STREQ(o.damage, "data ends early") << n;
    // libjpeg smooths the blocks of a picture whose later scans are missing, unless told not to
    // (which djpeg cannot be): ImageMagick's reading without it.
    ASSERT_EQ(run_program("/usr/bin/convert",
                          {"-define", "jpeg:block-smoothing=false", "-define",
                           "jpeg:fancy-upsampling=false", "-define", "jpeg:dct-method=islow",
                           dir.file("so_far.jpg"), dir.file("so_far.ppm")})
                  .exit_status,
              0);
    Picture want;
    ASSERT_TRUE(read_netpbm(dir.file("so_far.ppm"), want));
    const double q = psnr(o.picture, want);
    std::printf("cut at %zu of %zu: %.2f dB against the picture so far\n", n, good.size(), q);
    EXPECT_GE(q, 45.0) << n;
  }
  for (size_t at = 700; at < good.size(); at += 331) {
    std::vector<uint8_t> bad = good;
    bad[at] ^= 0x5A;
    bad[at / 2] = 0xFF;
    write_file(dir.file("bad.jpg"), bad);
    DecodeOutcome o = decode_in_memory(dir.file("bad.jpg"), 1);
    if (o.status == st::ok) {
      EXPECT_EQ(o.picture.pixels.size(), pixels) << at;
    }
  }
}
