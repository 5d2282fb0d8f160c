// The TGA tests' shared steps: the files of the peers and samples, a record's pixels top row
// first, a file's header, and 5-bit colour scaled to 8 bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/formats/tga.h"
#include "imaging/store/image_store.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"
#include "tests/support/pillow.h"
#include "tests/support/run.h"

inline uint8_t expand5(unsigned c) {
  return c ? static_cast<uint8_t>((c << 3) | 7) : 0;
}

// The TGA files written by Pillow and ImageMagick, and the samples of real programs.
inline std::vector<std::string> peer_tga_files(const ScratchDir& dir) {
  RunResult r = run_program(python_with_pillow(),
                            {std::string(TEST_TOOLS_DIR) + "/write_tga_fixtures.py", dir.path()});
  EXPECT_EQ(r.exit_status, 0) << r.output;
  std::vector<std::string> files;
  for (const std::string& f : list_files(dir.path()))
    if (f.ends_with(".tga")) files.push_back(f);
  for (const std::string& f : list_files(std::string(SAMPLES_DIR) + "/tga"))
    if (f.find("/bad/") == std::string::npos) files.push_back(f);
  return files;
}

// A record's lines as stored, top row first and left to right, as Pillow presents pictures.
inline std::vector<uint8_t> top_down(ImageRecord& r) {
  const uint32_t m = (r.bits_per_pixel + 7u) / 8u, row = r.width * m;
  std::vector<uint8_t> out(size_t(row) * r.height), line(r.bytes_per_line);
  const bool top_first = r.orientation & 2, right_first = r.orientation & 1;
  for (int32_t k = 0; k < r.height; ++k) {
    int32_t y = top_first ? k : r.height - 1 - k;
    EXPECT_EQ(read_image_line(r, line.data(), y, r.bytes_per_line), st::ok);
    for (uint32_t x = 0; x < r.width; ++x) {
      uint32_t from = right_first ? r.width - 1 - x : x;
      std::memcpy(&out[size_t(k) * row + x * m], &line[from * m], m);
    }
  }
  return out;
}

inline TgaHeader header_of(const std::string& path) {
  Bytes b = read_file(path);
  b.resize(18);
  TgaHeader h;
  parse_tga_header(b.data(), h);
  return h;
}
