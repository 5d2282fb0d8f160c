// sqz4 on BMP and TIFF sources whose rows the compressor reads from the file as it goes: 8-bit,
// 5-6-5 and run-length BMPs and LZW and PackBits TIFFs that ImageMagick wrote, several bands and
// strips high, to JFIF (decoded by djpeg) and to ZUNT (decoded by unsqz4), against the pictures
// ImageMagick reads from them; the same bytes with one thread and with four; damaged run-length
// data and strips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/base/byte_order.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/netpbm.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/samples.h"

namespace {

// sqz4 with SQZ4_THREADS set; standard error apart.
RunResult sqz4(const std::vector<std::string>& args, const char* threads) {
  return run_program(SQZ4_PATH, args, {}, {{"SQZ4_THREADS", threads}}, true);
}

// A source ImageMagick writes from a sample photograph, 640 x 480.
struct Source {
  const char* name;
  std::vector<std::string> options;
};

const Source kSources[] = {
    {"pal8.bmp",
     {"-colors", "256", "-type", "Palette", "-define", "bmp:format=bmp3", "-compress", "None"}},
    {"rle8.bmp",
     {"+dither", "-colors", "200", "-type", "Palette", "-define", "bmp:format=bmp3", "-compress",
      "RLE"}},
    {"grey8.bmp", {"-colorspace", "Gray", "-type", "Palette", "-define", "bmp:format=bmp3"}},
    {"565.bmp", {"-define", "bmp:subtype=RGB565"}},
    {"lzw.tif", {"-compress", "LZW", "-define", "tiff:rows-per-strip=7"}},
    {"packbits.tif", {"-compress", "RLE", "-define", "tiff:rows-per-strip=16"}},
    {"grey_lzw.tif", {"-colorspace", "Gray", "-compress", "LZW"}},
    {"palette_lzw.tif", {"-colors", "256", "-type", "Palette", "-compress", "LZW"}},
    {"planar_lzw.tif",
     {"-interlace", "Plane", "-compress", "LZW", "-define", "tiff:rows-per-strip=8"}},
    {"planar_one_strip.tif", {"-interlace", "Plane", "-define", "tiff:rows-per-strip=480"}},
};

// The offsets table (of LONG values) and the byte counts table of a little-endian TIFF's first
// directory, and whether the counts are SHORT values.
void strip_tables(const Bytes& file, uint32_t& offsets, uint32_t& counts, bool& short_counts) {
  const uint32_t ifd = get_le32(&file[4]);
  offsets = counts = 0;
  for (uint16_t i = 0; i < get_le16(&file[ifd]); ++i) {
    const size_t e = ifd + 2 + 12 * size_t{i};
    if (get_le16(&file[e]) == 273) offsets = get_le32(&file[e + 8]);
    if (get_le16(&file[e]) == 279) {
      counts = get_le32(&file[e + 8]);
      short_counts = get_le16(&file[e + 2]) == 3;
    }
  }
}

// Strip k's byte count cut to a quarter.
void cut_strip(Bytes& file, uint32_t counts, bool short_counts, uint32_t k) {
  if (short_counts) {
    put_le16(&file[counts + 2 * k], static_cast<uint16_t>(get_le16(&file[counts + 2 * k]) / 4));
  } else {
    put_le32(&file[counts + 4 * k], get_le32(&file[counts + 4 * k]) / 4);
  }
}

// The picture of a source as its peer reads it: libtiff a TIFF, ImageMagick a BMP.
Picture peer_picture(const std::string& path, const std::string& scratch) {
  return path.ends_with(".tif") ? libtiff_rgb(path, scratch) : magick_rgb(path, scratch);
}

std::string make_source(const ScratchDir& dir, const Source& s) {
  const std::string photo = dir.file("photo.ppm");
  if (!file_exists(photo)) {
    EXPECT_EQ(
        run_program("/usr/bin/convert", {sample_path("tiff", "pc260001.tif"), photo}).exit_status,
        0);
  }
  const std::string path = dir.file(s.name);
  std::vector<std::string> args = {photo};
  args.insert(args.end(), s.options.begin(), s.options.end());
  args.push_back(path);
  EXPECT_EQ(run_program("/usr/bin/convert", args).exit_status, 0) << s.name;
  return path;
}

// The rows from..to - 1 of a picture.
Picture rows_of(const Picture& p, int from, int to) {
  Picture r = p;
  const size_t row = size_t(p.width) * p.channels;
  r.height = to - from;
  r.pixels.assign(p.pixels.begin() + from * row, p.pixels.begin() + to * row);
  return r;
}

// The target of one source and option, written with one thread and with four: the same bytes.
Bytes compress_both_ways(const std::string& source, const std::string& target,
                         const std::string& option, std::string* errors = nullptr) {
  const RunResult one = sqz4({source, target, option}, "1");
  EXPECT_EQ(one.output.find("ERROR"), std::string::npos) << one.output;
  const Bytes bytes = read_file(target);
  const RunResult four = sqz4({source, target, option}, "4");
  EXPECT_EQ(four.output, one.output);
  EXPECT_EQ(four.errors, one.errors);
  EXPECT_EQ(read_file(target), bytes) << "four threads wrote other bytes";
  if (errors) *errors = one.errors;
  return bytes;
}

}  // namespace

TEST(Sqz4RowSources, PeerWrittenFilesToJfifAndZunt) {
  REQUIRE_SAMPLES();
  REQUIRE_IMAGEMAGICK();
  REQUIRE_LIBJPEG();
  REQUIRE_PILLOW();
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    const std::string source = make_source(dir, s);
    const Picture want = peer_picture(source, dir.file("peer.ppm"));
    ASSERT_EQ(want.width, 640);
    ASSERT_EQ(want.height, 480);
    std::string errors;
    compress_both_ways(source, dir.file("out.jpg"), "/JFIF", &errors);
    EXPECT_EQ(errors, "");
    const Djpeg d = djpeg_decode(dir.file("out.jpg"), dir.file("out.ppm"));
    ASSERT_TRUE(d.ok) << d.messages;
    EXPECT_GT(psnr(d.picture, want), 30.0);
    for (const char* option : {"/Z", "/ZP"}) {
      SCOPED_TRACE(option);
      compress_both_ways(source, dir.file("out.cmp"), option);
      const std::string tga = dir.file("back.tga");
      ASSERT_EQ(run_program(UNSQZ4_PATH, {dir.file("out.cmp"), tga, "/TGA24"}).output.find("ERROR"),
                std::string::npos);
      EXPECT_GT(psnr(pillow_any_rgb(tga), want), 30.0);
    }
  }
}

// Run-length data cut short: the rows it still holds come out, those above are black, and the
// warning says so; an LZW strip in the middle corrupted and a later one cut short: the rows past
// the damage are black, the strips between come out whole, and the warning names the first damage.
TEST(Sqz4RowSources, DamagedRunLengthDataAndStrips) {
  REQUIRE_SAMPLES();
  REQUIRE_IMAGEMAGICK();
  REQUIRE_LIBJPEG();
  REQUIRE_LIBTIFF_TOOLS();
  ScratchDir dir;
  {
    const std::string whole = make_source(dir, kSources[1]);
    const Picture want = peer_picture(whole, dir.file("peer.ppm"));
    Bytes file = read_file(whole);
    file.resize(file.size() / 2);
    write_file(dir.file("cut.bmp"), file);
    for (const char* option : {"/JFIF", "/Z1JFIF"}) {
      SCOPED_TRACE(option);
      std::string errors;
      compress_both_ways(dir.file("cut.bmp"), dir.file("out.jpg"), option, &errors);
      EXPECT_EQ(errors, "SQZ4: warning: " + dir.file("cut.bmp") +
                            ": the run-length data ends early; the rest of the picture is black\n");
      const Djpeg d = djpeg_decode(dir.file("out.jpg"), dir.file("out.ppm"));
      ASSERT_TRUE(d.ok) << d.messages;
      EXPECT_GT(psnr(rows_of(d.picture, 400, 480), rows_of(want, 400, 480)), 30.0);
      Picture black = rows_of(want, 0, 80);
      std::fill(black.pixels.begin(), black.pixels.end(), 0);
      EXPECT_LE(largest_difference(rows_of(d.picture, 0, 80), black), 8);
    }
  }
  {
    const std::string whole = make_source(dir, kSources[4]);
    const Picture want = peer_picture(whole, dir.file("peer.ppm"));
    Bytes file = read_file(whole);
    ASSERT_EQ(file[0], 'I');
    // Strip 34 (rows 238 to 244) gets codes of no meaning.
    uint32_t offsets = 0, counts = 0;
    bool short_counts = false;
    strip_tables(file, offsets, counts, short_counts);
    ASSERT_GT(offsets, 0u);
    ASSERT_GT(counts, 0u);
    const uint32_t strip = get_le32(&file[offsets + 4 * 34]);
    std::fill(file.begin() + strip + 40, file.begin() + strip + 60, 0xFF);
    // Strip 60 (rows 420 to 426) ends early too: the first damage in the picture's order is named,
    // whichever strip a thread decodes first.
    cut_strip(file, counts, short_counts, 60);
    write_file(dir.file("bad.tif"), file);
    std::string errors;
    compress_both_ways(dir.file("bad.tif"), dir.file("out.jpg"), "/JFIF", &errors);
    const RunResult eight = sqz4({dir.file("bad.tif"), dir.file("out8.jpg"), "/JFIF"}, "8");
    EXPECT_EQ(eight.errors, errors);
    // A target that cannot be made: the damage is named all the same, as a load names it.
    const RunResult nowhere = sqz4({dir.file("bad.tif"), dir.file("none/out.jpg"), "/JFIF"}, "1");
    EXPECT_NE(nowhere.output.find("ERROR"), std::string::npos);
    EXPECT_EQ(nowhere.errors, errors);
    EXPECT_EQ(read_file(dir.file("out8.jpg")), read_file(dir.file("out.jpg")));
    EXPECT_EQ(errors, "SQZ4: warning: " + dir.file("bad.tif") +
                          ": TIFF strip data is corrupt; the rest of the strip is black\n");
    const Djpeg d = djpeg_decode(dir.file("out.jpg"), dir.file("out.ppm"));
    ASSERT_TRUE(d.ok) << d.messages;
    EXPECT_GT(psnr(rows_of(d.picture, 0, 232), rows_of(want, 0, 232)), 30.0);
    EXPECT_GT(psnr(rows_of(d.picture, 256, 420), rows_of(want, 256, 420)), 30.0);
    Picture black = rows_of(want, 242, 244);
    std::fill(black.pixels.begin(), black.pixels.end(), 0);
    EXPECT_LE(largest_difference(rows_of(d.picture, 242, 244), black), 40);
  }
}

// Damage in a picture of planes is named as a load from the first plane to the last meets it:
// the green plane's first strip corrupt and a later strip of the red plane cut short give the
// red plane's note.
TEST(Sqz4RowSources, DamageInPlanesNamedPlaneAfterPlane) {
  REQUIRE_SAMPLES();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  const Source& planar = kSources[std::size(kSources) - 2];
  Bytes file = read_file(make_source(dir, planar));
  ASSERT_EQ(file[0], 'I');
  uint32_t offsets = 0, counts = 0;
  bool short_counts = false;
  strip_tables(file, offsets, counts, short_counts);
  ASSERT_GT(offsets, 0u);
  ASSERT_GT(counts, 0u);
  const uint32_t green = get_le32(&file[offsets + 4 * 60]);  // 60 strips a plane
  std::fill(file.begin() + green + 20, file.begin() + green + 40, 0xFF);
  cut_strip(file, counts, short_counts, 50);
  write_file(dir.file("bad.tif"), file);
  for (const char* option : {"/JFIF", "/Z"}) {
    SCOPED_TRACE(option);
    std::string errors;
    compress_both_ways(dir.file("bad.tif"), dir.file("out.x"), option, &errors);
    EXPECT_EQ(errors, "SQZ4: warning: " + dir.file("bad.tif") +
                          ": TIFF strip data ends early; the rest is black\n");
  }
}
