/*
 * Runs the pixels.py tool and splits its output into a head line with mode, width and height, the
 * pixel bytes, and for mode P a palette. pillow_decode keeps the mode as it came, and pillow_rgb
 * expands that result to three channels.
 */
#include "tests/support/pillow.h"

#include <sstream>

#include "tests/support/peers.h"
#include "tests/support/run.h"

int PillowPicture::channels() const {
  if (mode == "RGBA") return 4;
  if (mode == "RGB") return 3;
  if (mode == "LA") return 2;
  return 1;
}

PillowPicture pillow_decode(const std::string& path) {
  PillowPicture p;
  RunResult r =
      run_program(python_with_pillow(), {std::string(TEST_TOOLS_DIR) + "/pixels.py", path});
  if (r.exit_status != 0) return p;
  size_t eol = r.output.find('\n');
  std::istringstream head(r.output.substr(0, eol));
  head >> p.mode >> p.width >> p.height;
  // The mode decides the size: "LA 5 2" means 5 * 2 * 2 = 20 bytes of pixels.
  size_t n = size_t(p.width) * p.height * p.channels();
  const auto* data = reinterpret_cast<const uint8_t*>(r.output.data() + eol + 1);
  if (r.output.size() < eol + 1 + n) return PillowPicture{};
  p.pixels.assign(data, data + n);
  if (p.mode == "P") p.palette.assign(data + n, data + n + 768);
  return p;
}

uint8_t pillow_to_5bit(uint8_t v) {
  // The division rounds down, so only exact results match: 16 * 255 / 31 is 131, hence 131 gives
  // 16 while 132 gives 0xFF.
  for (int c = 0; c < 32; ++c)
    if (c * 255 / 31 == v) return static_cast<uint8_t>(c);
  return 0xFF;
}

Picture pillow_rgb(const std::string& path) {
  PillowPicture pic = pillow_decode(path);
  Picture p;
  p.width = pic.width, p.height = pic.height, p.channels = 3;
  // After a failed decode both sizes are 0, so the loop does nothing and the picture stays empty.
  for (size_t i = 0; i < size_t(pic.width) * pic.height; ++i) {
    if (pic.mode == "P") {
      const uint8_t* e = &pic.palette[3 * pic.pixels[i]];
      p.pixels.insert(p.pixels.end(), e, e + 3);
    } else if (pic.mode == "L" || pic.mode == "LA") {
      uint8_t v = pic.pixels[i * pic.channels()];
      p.pixels.insert(p.pixels.end(), {v, v, v});
    } else {
      // RGB and RGBA both begin with the three colours; stepping by channels() passes over the
      // alpha byte.
      const uint8_t* e = &pic.pixels[i * pic.channels()];
      p.pixels.insert(p.pixels.end(), e, e + 3);
    }
  }
  return p;
}
