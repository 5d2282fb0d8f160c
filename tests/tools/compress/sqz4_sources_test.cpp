// sqz4 from end to end on PCX, BMP, GIF and TIFF sources: every sample file to JFIF, decoded by
// libjpeg's djpeg and compared with the source as the peers read it; ZUNT and JTIF files of
// TIFF sources through unsqz4; palettes, damaged and refused files.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "imaging/base/byte_order.h"
#include "imaging/formats/file_info.h"
#include "imaging/formats/format_support.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/netpbm.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/samples.h"

namespace {

RunResult sqz4(const std::vector<std::string>& args) {
  return run_program(SQZ4_PATH, args, {}, {}, true);
}

// A PCX whose bit planes Pillow takes in another order. ImageMagick reads it as its format says.
const std::set<std::string> kPillowMisreads = {"p_4_planes.pcx"};

// ImageMagick's reading of a BMP of bit-field masks, each channel of fewer than 8 bits scaled to
// its full range (ImageMagick shifts the bits of most masks up, so that the largest value stays
// below 255).
Picture magick_full_range(const std::string& path, const std::string& scratch) {
  Picture p = magick_rgb(path, scratch);
  const Bytes head = read_file(path);
  const uint32_t header = get_le32(&head[14]);
  const size_t at = header >= 52 ? 54 : 14 + header;
  int bits[3];
  for (int c = 0; c < 3; ++c) bits[c] = std::popcount(get_le32(&head[at + 4 * c]));
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    const int k = bits[i % 3];
    if (k >= 8) continue;
    const long units =
        std::min<long>(std::lround(p.pixels[i] * double(1 << k) / 256), (1 << k) - 1);
    p.pixels[i] = static_cast<uint8_t>(units * 255 / ((1 << k) - 1));
  }
  return p;
}

// A source as the peers read it, and which peer that was.
Picture source_picture(const std::string& path, const std::string& scratch, std::string& peer) {
  const std::string name = name_part(path);
  const Bytes head = read_file(path);
  const bool bit_fields = head[0] == 'B' && head[1] == 'M' && get_le32(&head[14]) != 12 &&
                          (get_le32(&head[30]) == 3 || get_le32(&head[30]) == 6);
  Picture p = expected_picture(path);
  if (p.width > 0) {
    // A cut, damaged or questionable file whose reading the peers do not settle.
    peer = "the expected picture";
    return p;
  }
  if (name == "pal8oversizepal.bmp") {
    // No peer reads it as a BMP: Pillow's raw decoder on its indices and 256-entry palette.
    peer = "Pillow's raw decoder";
    return pillow_raw_indices(path, {1254, 127, 64, 8, 128, 1, 54, 256, 4});
  }
  if (!kPillowMisreads.count(name)) {
    peer = "Pillow";
    p = pillow_source_rgb(path);
    if (p.width > 0) return p;
  }
  if (head.size() >= 4 && (head[0] == 'I' || head[0] == 'M') && head[1] == head[0]) {
    peer = "libtiff";
    return libtiff_rgb(path, scratch);
  }
  peer = "ImageMagick";
  // ImageMagick refuses compression 6; rgba32h56.bmp holds the same picture under the same
  // colour masks in a header of their own.
  if (name == "rgba32abf.bmp")
    return magick_full_range(sample_path("bmp", "rgba32h56.bmp"), scratch);
  return bit_fields ? magick_full_range(path, scratch) : magick_rgb(path, scratch);
}

}  // namespace

namespace {

// The good folders' files whose data is damaged: sqz4 names the damage in a warning line.
const std::set<std::string> kDamaged = {"imagemagick_invalid_run_length_issue_2321.bmp"};

struct Worst {
  double psnr = 99;
  std::string file;
};

}  // namespace

// Every sample file of 8 bits or more compresses to JFIF, and djpeg decodes the result to the
// source's pixels as the peers read them, the right way up; the files under 8 bits give the
// error line of such files, the JPEG-compressed TIFFs their error line. The worst PSNR of each
// format and depth is printed.
TEST(Sqz4Sources, EverySampleToJfifAsThePeersReadIt) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  REQUIRE_LIBJPEG();
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  std::map<std::string, Worst> worst;  // "format depth"
  std::map<std::string, int> counts;
  for (const char* folder : {"bmp", "pcx", "gif", "tiff"}) {
    for (const std::string& f : good_samples(folder)) {
      const std::string name = name_part(f);
      SCOPED_TRACE(f);
      const std::string target = dir.file("out.jpg");
      static_cast<void>(platform::remove_file(target));
      const RunResult r = sqz4({f, target, "/JFIF"});
      ASSERT_EQ(r.exit_status, 18);
      FileInfo info;
      const bool readable = read_file_information(f, info) == st::ok;
      if (!readable || info.bits < 8) {
        EXPECT_EQ(r.output, "\nSQZ4: error opening file " + name + "\n\a");
        EXPECT_FALSE(file_exists(target));
        ++counts["under 8 bits"];
        continue;
      }
      if (kJpegTiffSamples.count(name)) {
        EXPECT_NE(r.output.find("\nERROR -9 COMPRESSING IMAGE FILE " + name + "\n"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(file_exists(target));
        ++counts["JPEG TIFF refused"];
        continue;
      }
      ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
      EXPECT_EQ(r.errors.empty(), !kDamaged.count(name)) << r.errors;
      const Bytes jpeg = read_file(target);
      ASSERT_GT(jpeg.size(), 52u);
      EXPECT_EQ(jpeg[51], '1');  // stamped V1.01: top row first
      const Djpeg d = djpeg_decode(target, dir.file("out.ppm"));
      ASSERT_TRUE(d.ok) << d.messages;
      EXPECT_EQ(d.messages, "");
      std::string peer;
      const Picture want = source_picture(f, dir.file("peer.ppm"), peer);
      SCOPED_TRACE(peer);
      ASSERT_EQ(d.picture.width, want.width);
      ASSERT_EQ(d.picture.height, want.height);
      const double q = psnr(d.picture, want);
      EXPECT_GT(q, 30.0);
      Worst& w = worst[std::string(folder) + " " + std::to_string(info.bits)];
      if (q < w.psnr) w = {q, name};
      ++counts[folder];
    }
  }
  for (const auto& [kind, w] : worst)
    std::printf("%-9s bits: worst PSNR %.2f dB (%s)\n", kind.c_str(), w.psnr, w.file.c_str());
  for (const auto& [kind, n] : counts) std::printf("%s: %d files\n", kind.c_str(), n);
  EXPECT_EQ(counts["JPEG TIFF refused"], 7);
  EXPECT_GE(counts["bmp"], 60);
  EXPECT_GE(counts["pcx"], 9);
  EXPECT_GE(counts["gif"], 35);
  EXPECT_GE(counts["tiff"], 27);
}

namespace {

Picture upside_down(const Picture& p) {
  Picture f = p;
  const size_t row = size_t(p.width) * p.channels;
  for (int y = 0; y < p.height; ++y)
    std::memcpy(&f.pixels[size_t(y) * row], &p.pixels[size_t(p.height - 1 - y) * row], row);
  return f;
}

}  // namespace

// ZUNT and JTIF files of TIFF sources are stamped top-down and hold the rows top row first, those
// of the other formats bottom-up with the rows bottom row first: unsqz4 gives every one the
// right way up.
TEST(Sqz4Sources, ZuntAndJtifFilesDecodeTheRightWayUp) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  const std::pair<const char*, const char*> sources[] = {
      {"tiff", "pillow_hopper.tif"},
      {"tiff", "pillow_hopper_lzw.tif"},
      {"tiff", "jim___dg.tif"},
      {"tiff", "jello.tif"},
      {"tiff", "oxford.tif"},
      {"tiff", "ycbcr-cat.tif"},
      {"tiff", "strike.tif"},
      {"bmp", "pal8topdown.bmp"},
      {"bmp", "rgb24.bmp"},
      {"pcx", "allegro_mysha.pcx"},
      {"gif", "giflib_treescap-interlaced.gif"},
  };
  for (const auto& [folder, name] : sources) {
    const std::string source = sample_path(folder, name);
    std::string peer;
    const Picture want = source_picture(source, dir.file("peer.ppm"), peer);
    ASSERT_GT(want.width, 0) << name;
    const bool top_down = std::string(folder) == "tiff";
    // Full chroma, and chroma at half resolution across and down, which costs sharp palette
    // pictures some dB.
    const std::pair<const char*, double> options[] = {
        {"/Z", 30}, {"/ZP", 30}, {"/JTIF", 30}, {"/Z1JTIF", 20}};
    for (const auto& [option, least] : options) {
      SCOPED_TRACE(std::string(name) + " " + option);
      const bool zunt = std::string(option).find('J') == std::string::npos;
      const std::string target = dir.file(zunt ? "out.cmp" : "out.tif");
      ASSERT_EQ(sqz4({source, target, option}).output.find("ERROR"), std::string::npos);
      const Bytes file = read_file(target);
      if (zunt) {
        EXPECT_EQ(file[21], top_down ? 0x20 : 0);  // the descriptor's origin bits
      } else {
        ASSERT_EQ(run_program("/usr/bin/tiffinfo", {target}).exit_status, 0);
        const uint16_t n = get_le16(&file[8]);
        for (uint16_t i = 0; i < n; ++i) {
          if (get_le16(&file[10 + 12 * i]) == 274) {
            EXPECT_EQ(get_le16(&file[10 + 12 * i + 8]), top_down ? 3 : 1);
          }
        }
      }
      const std::string tga = dir.file("back.tga");
      ASSERT_EQ(run_program(UNSQZ4_PATH, {target, tga, "/TGA24"}).output.find("ERROR"),
                std::string::npos);
      const Picture back = pillow_any_rgb(tga);
      ASSERT_EQ(back.width, want.width);
      ASSERT_EQ(back.height, want.height);
      const double q = psnr(back, want);
      EXPECT_GT(q, least);
      EXPECT_GT(q, psnr(back, upside_down(want)) + 3);
    }
  }
}

// /ZP stores a palette: an indexed source's own 256 entries (in the order of their colour
// codes), a true-colour source's chosen one; a grey TIFF is coded as grey without a palette.
TEST(Sqz4Sources, PalettesOfZuntFiles) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  ScratchDir dir;
  struct Case {
    const char* folder;
    const char* name;
    uint8_t palette_flag;  // header byte 5
    bool grey;             // flag 0x40 in header byte 6: one component
    bool indexed;          // the file's own palette is stored
  } cases[] = {
      {"tiff", "jim___cg.tif", 0, true, false},
      {"tiff", "jim___dg.tif", 0, true, false},
      {"tiff", "cramps.tif", 0, true, false},
      {"tiff", "palette-1c-8b.tiff", 1, false, true},
      {"tiff", "pillow_hopper.tif", 1, false, false},
      {"bmp", "pal8.bmp", 1, false, true},
      {"bmp", "rgb24.bmp", 1, false, false},
      {"pcx", "allegro_mysha.pcx", 1, false, true},
      {"gif", "pillow_hopper.gif", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.file("out.cmp");
    ASSERT_EQ(sqz4({sample_path(c.folder, c.name), target, "/ZP"}).output.find("ERROR"),
              std::string::npos);
    const Bytes z = read_file(target);
    EXPECT_EQ(z[5], c.palette_flag);
    EXPECT_EQ((z[6] & 0x40) != 0, c.grey);
    if (!c.palette_flag) continue;
    auto colour = [](uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | g << 8 | b; };
    std::multiset<uint32_t> stored;
    for (int i = 0; i < 256; ++i)
      stored.insert(colour(z[24 + 3 * i], z[25 + 3 * i], z[26 + 3 * i]));
    EXPECT_GT(stored.size() - stored.count(0), 100u);
    if (!c.indexed) continue;
    // The same 256 entries as the file's palette, as Pillow reads it.
    RunResult r =
        run_program(python_with_pillow(),
                    {"-c",
                     "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                     "sys.stdout.buffer.write((bytes(im.getpalette() or []) + bytes(768))[:768])",
                     sample_path(c.folder, c.name)});
    ASSERT_EQ(r.output.size(), 768u);
    std::multiset<uint32_t> theirs;
    for (int i = 0; i < 256; ++i)
      theirs.insert(colour(uint8_t(r.output[3 * i]), uint8_t(r.output[3 * i + 1]),
                           uint8_t(r.output[3 * i + 2])));
    EXPECT_EQ(stored, theirs);
  }
}

// Damaged sources are compressed as far as their data goes, with one warning line on standard
// error; files of the bad folders give an error line or a picture, never a crash, and those of
// the unsupported folders are refused with their error line (the 16-bit RGB TIFF aside, which
// compresses).
TEST(Sqz4Sources, DamagedBadAndUnsupportedFiles) {
  REQUIRE_SAMPLES();
  ScratchDir dir;
  // An uncompressed TIFF whose directory comes first, cut in its last strip (a file too short
  // for the picture at all is refused with -7, as no file of its length could hold it).
  Bytes tiff = read_file(sample_path("tiff", "pc260001.tif"));
  ASSERT_GT(tiff.size(), 10000u);
  tiff.erase(tiff.end() - 10000, tiff.end());
  write_file(dir.file("cut.tif"), tiff);
  Bytes gif = read_file(sample_path("gif", "giflib_porsche.gif"));
  gif.resize(gif.size() / 2);
  write_file(dir.file("cut.gif"), gif);
  for (const char* name : {"cut.tif", "cut.gif"}) {
    SCOPED_TRACE(name);
    const RunResult r = sqz4({dir.file(name), dir.file("out.jpg"), "/JFIF"});
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    EXPECT_EQ(r.errors.rfind("SQZ4: warning: " + dir.file(name) + ": ", 0), 0u) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1);
    EXPECT_TRUE(file_exists(dir.file("out.jpg")));
  }
  int refused = 0, compressed = 0;
  for (const char* folder : {"bmp", "pcx", "gif", "tiff"}) {
    for (const char* kind : {"bad", "unsupported"}) {
      const std::string d = std::string(SAMPLES_DIR) + "/" + folder + "/" + kind;
      for (const std::string& f : list_files(d)) {
        SCOPED_TRACE(f);
        const RunResult r = sqz4({f, dir.file("out.cmp"), "/ZP"});
        ASSERT_EQ(r.exit_status, 18) << r.output << r.errors;
        const bool failed = r.output.find("ERROR") != std::string::npos ||
                            r.output.find("error opening file") != std::string::npos;
        if (std::string(kind) == "unsupported" && !f.ends_with("rgb-3c-16b.tiff")) {
          EXPECT_TRUE(failed) << r.output;
        }
        failed ? ++refused : ++compressed;
        EXPECT_EQ(file_exists(dir.file("out.cmp")), !failed);
        static_cast<void>(platform::remove_file(dir.file("out.cmp")));
      }
    }
  }
  std::printf("bad and unsupported files: %d refused, %d compressed\n", refused, compressed);
}
