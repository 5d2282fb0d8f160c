/*
 * Parses the output of tiff_layout.py: one line of key=value fields, then raw pixel bytes. The
 * fields stay strings in facts, and numbers() turns a list-valued one into integers.
 */
#include "tests/support/pillow_tiff.h"

#include <sstream>

#include "tests/support/peers.h"
#include "tests/support/run.h"

std::vector<uint64_t> numbers(const std::string& list) {
  std::vector<uint64_t> out;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(std::stoull(item));
  return out;
}

PillowTiff pillow_tiff(const std::string& path) {
  PillowTiff t;
  RunResult r =
      run_program(python_with_pillow(), {std::string(TEST_TOOLS_DIR) + "/tiff_layout.py", path});
  if (r.exit_status != 0) return t;
  const size_t eol = r.output.find('\n');
  std::istringstream head(r.output.substr(0, eol));
  for (std::string field; head >> field;) {
    const size_t eq = field.find('=');
    t.facts[field.substr(0, eq)] = field.substr(eq + 1);
  }
  t.pixels.assign(r.output.begin() + static_cast<std::ptrdiff_t>(eol) + 1, r.output.end());
  // The palette comes last, so the final 768 bytes are copied out before they are cut from the
  // pixels.
  if (t.facts["kind"] == "index" && t.pixels.size() >= 768) {
    t.palette.assign(t.pixels.end() - 768, t.pixels.end());
    t.pixels.erase(t.pixels.end() - 768, t.pixels.end());
  }
  t.ok = true;
  return t;
}
