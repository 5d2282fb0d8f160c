// Format recognition on real files written by other programs, checked against what Pillow reads
// from them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "imaging/formats/file_info.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/status_print.h"

namespace {

// What Pillow reports for one sample. A format of "ERROR" marks a file it gave no answer for; the
// frame sizes serve the GIF checks and the compression the TIFF ones.
struct PillowView {
  std::string format;
  int width = 0, height = 0, frame_width = 0, frame_height = 0, compression = 0;
};

// One run of the script takes all the paths as arguments. Each output line becomes an entry keyed
// by the path it starts with, so lookups work only when that text equals the path passed in.
std::map<std::string, PillowView> pillow_views(const std::vector<std::string>& files) {
  std::vector<std::string> args = {std::string(TEST_TOOLS_DIR) + "/image_sizes.py"};
  args.insert(args.end(), files.begin(), files.end());
  RunResult r = run_program(python_with_pillow(), args);
  std::map<std::string, PillowView> views;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string path;
    PillowView v;
    // The path ends at a tab, so spaces in it do no harm; the fields after it are split at white
    // space.
    std::getline(fields, path, '\t');
    // If a line stops early, the numbers it lacks stay 0.
    fields >> v.format >> v.width >> v.height >> v.frame_width >> v.frame_height >> v.compression;
    views[path] = v;
  }
  return views;
}

// The path must lie under SAMPLES_DIR; the 1 skips the slash after it. What follows
// "tga/bad/x.tga" up to its first slash is "tga".
std::string folder_of(const std::string& path) {
  std::string rel = path.substr(std::string(SAMPLES_DIR).size() + 1);
  return rel.substr(0, rel.find('/'));
}

// The slashes on both sides make "bad" match a whole directory name, not a file such as
// "badge.bmp".
bool in_subfolder(const std::string& path, const char* name) {
  return path.find(std::string("/") + name + "/") != std::string::npos;
}

std::vector<std::string> sample_files() {
  std::vector<std::string> files;
  for (const std::string& f : list_files(SAMPLES_DIR))
    if (f.find("MANIFEST") == std::string::npos) files.push_back(f);
  return files;
}

}  // namespace

// Every sample, the malformed ones among them, gives a status without a crash.
TEST(Samples, EveryFileGivesAStatus) {
  REQUIRE_SAMPLES();
  std::vector<std::string> files = sample_files();
  // An empty or partial sample directory fails here instead of passing with little or nothing
  // looped over.
  ASSERT_GT(files.size(), 300u);
  for (const std::string& f : files) {
    FileInfo info;
    Status s = read_file_information(f, info);
    EXPECT_TRUE(s == st::ok || s == st::bad_file) << f << " " << s;
    FileKind kind = info.kind;
    const int code = static_cast<int>(kind);
    EXPECT_TRUE((code >= -5 && code <= 3 && code != 0) || kind == FileKind::unknown) << f;
  }
}

TEST(Samples, RecognisedAsPillowReadsThem) {
  REQUIRE_SAMPLES();
  REQUIRE_PILLOW();
  std::vector<std::string> files;
  for (const std::string& f : sample_files())
    if (!in_subfolder(f, "bad") && !in_subfolder(f, "unsupported")) files.push_back(f);
  auto views = pillow_views(files);
  // A path without an entry would otherwise get a blank view from views[f] below.
  ASSERT_EQ(views.size(), files.size());

  int checked = 0;
  for (const std::string& f : files) {
    const PillowView& v = views[f];
    if (v.format == "ERROR") continue;
    std::string folder = folder_of(f);
    FileInfo info;
    Status s = read_file_information(f, info);
    FileKind kind = info.kind;
    SCOPED_TRACE(f);
    uint16_t w = static_cast<uint16_t>(v.width), h = static_cast<uint16_t>(v.height);
    if (folder == "tga") {
      // Padding with zeros to the 18 header bytes keeps the index reads below in range for a
      // shorter file.
      Bytes head = read_file(f);
      head.resize(18);
      int x_origin = head[8] | head[9] << 8, y_origin = head[10] | head[11] << 8;
      // A width or height of 4000 and an origin of 2000 are still accepted; one more in any of
      // them must give bad_file.
      if (v.width > 4000 || v.height > 4000 || x_origin > 2000 || y_origin > 2000) {
        EXPECT_EQ(s, st::bad_file);
        continue;
      }
      EXPECT_EQ(s, st::ok);
      EXPECT_EQ(info.format, format_id::tga);
      EXPECT_EQ(kind, FileKind::tga);
    } else if (folder == "bmp") {
      ASSERT_EQ(s, st::ok);
      EXPECT_EQ(info.format, format_id::bmp);
      EXPECT_EQ(kind, FileKind::bmp);
      // A height of 100 then becomes 65436, which is -100 in 16 bits.
      if (info.height != h) h = static_cast<uint16_t>(-v.height);  // top-down: negative height
    } else if (folder == "pcx") {
      ASSERT_EQ(s, st::ok);
      EXPECT_EQ(info.format, format_id::pcx);
    } else if (folder == "gif") {
      ASSERT_EQ(s, st::ok);
      EXPECT_EQ(info.format, format_id::gif);
      EXPECT_EQ(kind, FileKind::gif);
      // A GIF frame can be smaller than the logical screen, so the frame's size is the one
      // compared.
      w = static_cast<uint16_t>(v.frame_width);
      h = static_cast<uint16_t>(v.frame_height);
    } else if (folder == "tiff") {
      int c = v.compression;
      if (c != 1 && c != 2 && c != 5 && c != 6 && c != 32773) {
        // Not a TIFF the library reads; one whose first bytes hold a JPEG stream (new-style
        // JPEG compression) is then taken by the JFIF test.
        EXPECT_TRUE(s == st::bad_file || (s == st::ok && info.format == format_id::jfif));
        continue;
      }
      ASSERT_EQ(s, st::ok);
      EXPECT_EQ(info.format, c == 6 ? format_id::jtif : format_id::tiff);
      EXPECT_TRUE(kind == FileKind::tiff || kind == FileKind::jtif);
    } else if (folder == "jpeg") {
      ASSERT_EQ(s, st::ok);
      EXPECT_EQ(info.format, format_id::jfif);
      EXPECT_EQ(kind, FileKind::jfif);
      EXPECT_EQ(info.bits, 24);
    }
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
    ++checked;
  }
  // Only files that reach the size comparison count; those left by a continue do not, so too many
  // skips fail the test.
  EXPECT_GT(checked, 240);
}
