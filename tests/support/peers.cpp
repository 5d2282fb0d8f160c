#include "tests/support/peers.h"

#include "tests/support/run.h"

const std::string& python_with_pillow() {
  static const std::string found = [] {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
      RunResult r = run_program(candidate, {"-c", "import PIL"});
      if (r.exit_status == 0) return std::string(candidate);
    }
    return std::string();
  }();
  return found;
}

bool have_libjpeg_tools() {
  static const bool found = run_program("/usr/bin/djpeg", {"-version"}).exit_status == 0 &&
                            run_program("/usr/bin/cjpeg", {"-version"}).exit_status == 0;
  return found;
}
