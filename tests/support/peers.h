// Peer tools that tests use as oracles. A test that needs a missing one skips and says so.
#pragma once

#include <string>

// The Python interpreter that can import PIL, or empty.
const std::string& python_with_pillow();

#define REQUIRE_PILLOW()                                                          \
  do {                                                                            \
    if (python_with_pillow().empty()) GTEST_SKIP() << "needs Python with Pillow"; \
  } while (0)
