/*
 * Computes pictures from sine waves and writes them as TGA files, returning the RGB pixels a
 * reader should get, or has a Python script write such files.
 */
#include "tests/support/smooth_tga.h"

#include <cmath>

#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"

Picture smooth_tga(const std::string& path, uint16_t w, uint16_t h, bool top_down, bool grey) {
  const int bytes = grey ? 1 : 3;
  Bytes b = tga_file(grey ? 3 : 2, w, h, uint8_t(8 * bytes), 0, top_down ? 0x20 : 0);
  Picture pic;
  pic.width = w, pic.height = h, pic.channels = 3;
  pic.pixels.resize(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Bottom-up files store the last row first: with h = 23, y = 0 goes to file row 22.
      const int file_row = top_down ? y : h - 1 - y;
      uint8_t* out = &b[18 + (size_t(file_row) * w + x) * bytes];
      for (int c = 0; c < 3; ++c) {
        const int k = grey ? 1 : c;
        // Values stay within 128 ± 90, so none wraps; grey uses one k for all three channels.
        uint8_t v = uint8_t(128 + 90 * std::sin(x / 12.0 + k * 1.7) * std::cos(y / 9.0 - k));
        pic.pixels[(size_t(y) * w + x) * 3 + c] = v;
        if (c < bytes) out[bytes - 1 - c] = v;  // blue, green, red; or the one grey byte
      }
    }
  write_file(path, b);
  return pic;
}

bool write_smooth_fixtures(const std::string& dir) {
  return run_program(python_with_pillow(),
                     {std::string(TEST_TOOLS_DIR) + "/write_tga_fixtures.py", dir, "smooth"})
             .exit_status == 0;
}
