/*
 * Finds out which peers the machine has, by file permissions, by a directory check or by a trial
 * run. The answers that cost a child process are kept in function statics, so each is worked out
 * once per test process.
 */
#include "tests/support/peers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/run.h"

bool peers_required() {
  const char* v = std::getenv("SQZ4_REQUIRE_PEERS");
  return v && std::strcmp(v, "1") == 0;
}

bool have_program(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

bool have_samples() {
  struct stat s;
  return ::stat(SAMPLES_DIR, &s) == 0 && S_ISDIR(s.st_mode);
}

const std::string& python_with_pillow() {
  static const std::string found = [] {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
      // A candidate that is missing or lacks PIL gives a status other than 0, and the loop goes on
      // to the next.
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
