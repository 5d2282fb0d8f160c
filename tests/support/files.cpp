/*
 * Wraps the standard file streams and filesystem calls for tests. Failures are mostly quiet:
 * read_file gives an empty vector for a file it cannot open, just as for an empty one.
 */
#include "tests/support/files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "sqz4-test-XXXXXX").string();
  // mkdtemp replaces the X's in tmpl itself and returns null on failure; path_ is then empty and
  // the destructor removes nothing.
  char* made = ::mkdtemp(tmpl.data());
  path_ = made ? made : "";
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string save(const ScratchDir& dir, const std::vector<uint8_t>& bytes,
                 const std::string& name) {
  write_file(dir.file(name), bytes);
  return dir.file(name);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool file_exists(const std::string& path) {
  return fs::exists(path);
}

std::vector<std::string> list_files(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(directory, ec))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  // Directory iteration has no specified order, so sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}
