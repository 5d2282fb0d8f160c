/*
 * Gets reference pictures and diagnostics by running outside programs as child processes. The
 * Python scripts send a header line and raw pixels through standard output, while ImageMagick and
 * tiff2rgba write a scratch file that is read back afterwards. A reading that fails becomes an
 * empty Picture, and peer_rgb tests its width to choose the fallback.
 */
#include "tests/support/peer_pictures.h"

#include <sstream>

#include "imaging/platform/file.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"

namespace {

const char kConvert[] = "/usr/bin/convert";

// What a program prints on standard error, and its exit status when it is not 0.
std::string complaints(const std::string& program, const std::vector<std::string>& args) {
  // The last argument keeps standard error apart, so the tool's ordinary report on standard output
  // stays out of the result.
  RunResult r = run_program(program, args, {}, {}, true);
  std::string out = r.errors;
  if (r.exit_status != 0) out += "exit " + std::to_string(r.exit_status) + "\n";
  return out;
}

// A picture printed by one of the test tools: a line "RGB width height", then the pixels.
Picture run_picture_tool(const std::string& tool, const std::vector<std::string>& tool_args) {
  std::vector<std::string> args = {std::string(TEST_TOOLS_DIR) + "/" + tool};
  args.insert(args.end(), tool_args.begin(), tool_args.end());
  RunResult r = run_program(python_with_pillow(), args);
  Picture p;
  // Pixel bytes may equal a newline too, so only the first one ends the header.
  size_t eol = r.output.find('\n');
  if (r.exit_status != 0 || eol == std::string::npos) return p;
  std::istringstream head(r.output.substr(0, eol));
  std::string mode;
  head >> mode >> p.width >> p.height;
  p.channels = 3;
  p.pixels.assign(r.output.begin() + static_cast<std::ptrdiff_t>(eol) + 1, r.output.end());
  // The size must match exactly: a 4 x 2 picture needs 24 bytes, and cut or surplus output is
  // refused.
  if (mode != "RGB" || p.pixels.size() != size_t(p.width) * p.height * 3) return Picture{};
  return p;
}

}  // namespace

Picture magick_rgb(const std::string& path, const std::string& scratch) {
  // The exit status is not looked at below, so a file left by an earlier call would pass for this
  // picture.
  static_cast<void>(platform::remove_file(scratch));
  run_program(kConvert, {path + "[0]", "-depth", "8", "-type", "TrueColor", "ppm:" + scratch});
  Picture p;
  if (!read_netpbm(scratch, p) || p.channels != 3) return Picture{};
  return p;
}

Picture pillow_any_rgb(const std::string& path) {
  return run_picture_tool("pillow_rgb.py", {path});
}

Picture pillow_raw_indices(const std::string& path, const std::vector<int>& facts) {
  std::vector<std::string> args = {path};
  for (int v : facts) args.push_back(std::to_string(v));
  return run_picture_tool("raw_indices.py", args);
}

Picture expected_picture(const std::string& sample_path) {
  const size_t slash = sample_path.find_last_of('/');
  // Without a slash the whole path is the name; only the last extension goes, so "x/a.b.tif" gives
  // "a.b".
  std::string name = sample_path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  Picture p;
  if (!read_netpbm(std::string(TEST_DATA_DIR) + "/expected/" + name + ".ppm", p)) return Picture{};
  return p;
}

Picture peer_rgb(const std::string& path, const std::string& scratch, std::string* which) {
  Picture p = pillow_any_rgb(path);
  // ImageMagick is named whenever Pillow fails, even if its own reading then fails too.
  if (which) *which = p.width > 0 ? "Pillow" : "ImageMagick";
  return p.width > 0 ? p : magick_rgb(path, scratch);
}

Picture libtiff_rgb(const std::string& path, const std::string& scratch) {
  static_cast<void>(platform::remove_file(scratch));
  if (run_program("/usr/bin/tiff2rgba", {"-c", "none", "-n", path, scratch}).exit_status != 0)
    return Picture{};
  return pillow_any_rgb(scratch);
}

std::string tiffinfo_complaints(const std::string& path) {
  return complaints("/usr/bin/tiffinfo", {path});
}

std::string giftext_complaints(const std::string& path) {
  return complaints("/usr/bin/giftext", {path});
}

Picture pillow_source_rgb(const std::string& path) {
  return run_picture_tool("source_rgb.py", {path});
}
