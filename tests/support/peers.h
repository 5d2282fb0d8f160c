// Peer tools that tests use as oracles. A test that needs a missing one skips and says so.
#pragma once

#include <string>

// The Python interpreter that can import PIL, or empty.
const std::string& python_with_pillow();

#define REQUIRE_PILLOW()                                                          \
  do {                                                                            \
    if (python_with_pillow().empty()) GTEST_SKIP() << "needs Python with Pillow"; \
  } while (0)

// True when the libjpeg tools (cjpeg, djpeg) are on the machine.
bool have_libjpeg_tools();

#define REQUIRE_LIBJPEG()                                                      \
  do {                                                                         \
    if (!have_libjpeg_tools())                                                 \
      GTEST_SKIP() << "needs libjpeg's cjpeg and djpeg (libjpeg-turbo-progs)"; \
  } while (0)
