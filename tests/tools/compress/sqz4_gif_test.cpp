// sqz4 on GIF sources written by ImageMagick and Pillow (a clear code whenever the table fills),
// by a writer that sends none, and interlaced: JFIF decoded by djpeg, ZUNT and JTIF files
// through unsqz4, each compared with Pillow's reading of the GIF; four threads write the bytes
// one writes; a cut GIF gives its warning and the bytes of the whole GIF of what it decodes to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/base/byte_order.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/lzw.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/netpbm.h"
#include "tests/support/peer_pictures.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"
#include "tests/support/store_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

RunResult sqz4(const std::vector<std::string>& args, const std::string& threads = "") {
  std::vector<std::pair<std::string, std::string>> env;
  if (!threads.empty()) env.emplace_back("SQZ4_THREADS", threads);
  return run_program(SQZ4_PATH, args, {}, env, true);
}

// The GIF ImageMagick writes of its plasma fractal at 256 colours.
std::string magick_gif(const ScratchDir& dir, const std::string& name, const std::string& size) {
  const std::string path = dir.file(name);
  EXPECT_EQ(run_program("/usr/bin/convert", {"-seed", "4", "-size", size, "plasma:fractal",
                                             "-colors", "256", "-interlace", "none", path})
                .exit_status,
            0);
  return path;
}

// The GIF Pillow writes of a picture, interlaced.
std::string pillow_gif(const ScratchDir& dir, const std::string& from, const std::string& name) {
  const std::string path = dir.file(name);
  const RunResult r = run_program(
      python_with_pillow(),
      {"-c",
       "import sys\nfrom PIL import Image\n"
       "Image.open(sys.argv[1]).convert('RGB').quantize(200).save(sys.argv[2], interlace=True)",
       from, path});
  EXPECT_EQ(r.exit_status, 0) << r.output;
  return path;
}

// The same picture with image data of our own that sends no clear code once the table is full.
std::string without_clear_codes(const ScratchDir& dir, const std::string& from,
                                const std::string& name) {
  const PillowPicture p = pillow_decode(from);
  EXPECT_EQ(p.mode, "P");
  const Bytes data = lzw_stream_clearing_late(gif_lzw(8), p.pixels.data(), p.pixels.size());
  Bytes b = {'G', 'I', 'F', '8', '7', 'a'};
  b.resize(13);
  put_le16(&b[6], uint16_t(p.width));
  put_le16(&b[8], uint16_t(p.height));
  b[10] = 0x87;
  Bytes palette = p.palette;
  palette.resize(768);
  b.insert(b.end(), palette.begin(), palette.end());
  GifImage image;
  image.width = uint16_t(p.width);
  image.height = uint16_t(p.height);
  uint8_t descriptor[kGifImageSize];
  put_gif_image(image, descriptor);
  b.push_back(kGifImageSeparator);
  b.insert(b.end(), descriptor, descriptor + sizeof descriptor);
  b.push_back(8);
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    b.push_back(uint8_t(n));
    b.insert(b.end(), data.begin() + long(at), data.begin() + long(at + n));
  }
  b.push_back(0);
  b.push_back(kGifTrailer);
  const std::string path = dir.file(name);
  write_file(path, b);
  return path;
}

}  // namespace

TEST(Sqz4Gif, PeersGifsThroughEveryContainerAsPillowReadsThem) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  REQUIRE_LIBJPEG();
  ScratchDir dir;
  const std::string magick = magick_gif(dir, "magick.gif", "640x360");
  const std::string pillow = pillow_gif(dir, magick, "pillow.gif");
  const std::string plain = without_clear_codes(dir, magick, "plain.gif");
  {  // what the fixtures are: Pillow's interlaced, the others not
    GifLayout l;
    for (const auto& [path, interlaced] :
         {std::pair{magick, false}, std::pair{pillow, true}, std::pair{plain, false}}) {
      platform::File f = platform::File::open_read(path);
      ByteReader in;
      ASSERT_TRUE(in.start(f, 4096, 4096, false));
      ASSERT_EQ(read_gif_layout(in, f, l), st::ok);
      EXPECT_EQ(l.image.interlaced(), interlaced) << path;
    }
  }
  for (const std::string& source : {magick, pillow, plain}) {
    SCOPED_TRACE(source);
    const Picture want = pillow_rgb(source);
    ASSERT_GT(want.width, 0);
    // JFIF, top row first, through djpeg.
    for (const char* option : {"/JFIF", "/Z1JFIF"}) {
      SCOPED_TRACE(option);
      const RunResult r = sqz4({source, dir.file("out.jpg"), option});
      ASSERT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
      EXPECT_EQ(r.errors, "");
      const Djpeg d = djpeg_decode(dir.file("out.jpg"), dir.file("out.ppm"));
      ASSERT_TRUE(d.ok) << d.messages;
      EXPECT_GT(psnr(d.picture, want), std::string(option) == "/JFIF" ? 30 : 24);
    }
    // ZUNT and JTIF, bottom row first, through unsqz4; the right way up.
    for (const char* option : {"/Z", "/ZP", "/JTIF"}) {
      SCOPED_TRACE(option);
      const bool zunt = std::string(option)[1] == 'Z';
      const std::string target = dir.file(zunt ? "out.cmp" : "out.tif");
      ASSERT_EQ(sqz4({source, target, option}).output.find("ERROR"), std::string::npos);
      ASSERT_EQ(
          run_program(UNSQZ4_PATH, {target, dir.file("back.tga"), "/TGA24"}).output.find("ERROR"),
          std::string::npos);
      const Picture back = pillow_any_rgb(dir.file("back.tga"));
      EXPECT_GT(psnr(back, want), 30);
      EXPECT_GT(psnr(back, want), psnr(back, flipped(want)) + 3);
    }
  }
}

// Rows decoded at their places by four threads, in either order, give the bytes that one thread
// gives reading them one after another.
TEST(Sqz4Gif, FourThreadsWriteTheBytesOfOne) {
  REQUIRE_PILLOW();
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  const std::string magick = magick_gif(dir, "magick.gif", "1200x900");
  const std::string sources[] = {magick, pillow_gif(dir, magick, "pillow.gif"),
                                 without_clear_codes(dir, magick, "plain.gif")};
  for (const std::string& source : sources) {
    for (const char* option : {"/Z", "/JFIF", "/Z1JTIF", "/ZP"}) {
      SCOPED_TRACE(source + " " + option);
      ASSERT_EQ(sqz4({source, dir.file("one.out"), option}, "1").errors, "");
      ASSERT_EQ(sqz4({source, dir.file("four.out"), option}, "4").errors, "");
      const Bytes one = read_file(dir.file("one.out"));
      ASSERT_GT(one.size(), 1000u);
      EXPECT_TRUE(one == read_file(dir.file("four.out")));
    }
  }
}

// A cut GIF warns once and gives the bytes of the whole GIF of the picture it decodes to: the
// rows its data holds, and index 0 (as a fresh store holds it) below.
TEST(Sqz4Gif, ACutGifGivesTheBytesOfTheWholeGifOfWhatItHolds) {
  REQUIRE_IMAGEMAGICK();
  ScratchDir dir;
  const Bytes whole = read_file(magick_gif(dir, "whole.gif", "400x300"));
  for (size_t keep : {whole.size() * 2 / 3, whole.size() / 3}) {
    SCOPED_TRACE(keep);
    write_file(dir.file("cut.gif"), Bytes(whole.begin(), whole.begin() + long(keep)));
    ImageRecord r;
    ASSERT_EQ(read_gif(dir.file("cut.gif"), r, kGifLoadLines, memory_preference::extended, 0, 0,
                       services()),
              st::ok);
    ASSERT_EQ(write_gif(dir.file("held.gif"), r, services()), st::ok);
    free_image_store(r);
    for (const char* option : {"/Z", "/ZP", "/JFIF"}) {
      SCOPED_TRACE(option);
      for (const char* threads : {"1", "4"}) {
        const RunResult cut = sqz4({dir.file("cut.gif"), dir.file("cut.out"), option}, threads);
        EXPECT_EQ(cut.errors, "SQZ4: warning: " + dir.file("cut.gif") +
                                  ": GIF image data ends before the last row\n");
        const RunResult held = sqz4({dir.file("held.gif"), dir.file("held.out"), option}, threads);
        EXPECT_EQ(held.errors, "");
        EXPECT_TRUE(read_file(dir.file("cut.out")) == read_file(dir.file("held.out")));
      }
    }
  }
}
