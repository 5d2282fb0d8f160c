// Peer tools and sample files that tests use as oracles. A test that needs a missing one skips
// and says so; where the environment sets SQZ4_REQUIRE_PEERS=1 (CI installs every peer and sets
// it), the test fails instead, so that a peer lost from CI cannot pass unnoticed.
#pragma once

#include <string>

// True when SQZ4_REQUIRE_PEERS asks for every peer.
bool peers_required();
// True when the program runs (an absolute path).
bool have_program(const std::string& path);
// True when the shared sample folder is there.
bool have_samples();

#define SQZ4_MISSING_PEER(what)                               \
  do {                                                        \
    if (peers_required()) FAIL() << "missing peer: " << what; \
    GTEST_SKIP() << "needs " << what;                         \
  } while (0)

#define REQUIRE_PROGRAM(path, package)                                          \
  do {                                                                          \
    if (!have_program(path)) SQZ4_MISSING_PEER(path << " (" << package << ")"); \
  } while (0)

// The shared sample files are not a tool CI installs: without them a test skips, always.
#define REQUIRE_SAMPLES()                                                             \
  do {                                                                                \
    if (!have_samples()) GTEST_SKIP() << "needs the sample files in " << SAMPLES_DIR; \
  } while (0)

// The Python interpreter that can import PIL, or empty.
const std::string& python_with_pillow();

#define REQUIRE_PILLOW()                                                                     \
  do {                                                                                       \
    if (python_with_pillow().empty()) SQZ4_MISSING_PEER("Python with Pillow (python3-pil)"); \
  } while (0)

// True when the libjpeg tools (cjpeg, djpeg) are on the machine.
bool have_libjpeg_tools();

#define REQUIRE_LIBJPEG()                                                   \
  do {                                                                      \
    if (!have_libjpeg_tools())                                              \
      SQZ4_MISSING_PEER("libjpeg's cjpeg and djpeg (libjpeg-turbo-progs)"); \
  } while (0)

#define REQUIRE_IMAGEMAGICK() REQUIRE_PROGRAM("/usr/bin/convert", "imagemagick")
#define REQUIRE_LIBTIFF_TOOLS()                             \
  do {                                                      \
    REQUIRE_PROGRAM("/usr/bin/tiffinfo", "libtiff-tools");  \
    REQUIRE_PROGRAM("/usr/bin/tiff2rgba", "libtiff-tools"); \
  } while (0)
#define REQUIRE_GIFLIB_TOOLS() REQUIRE_PROGRAM("/usr/bin/giftext", "giflib-tools")
