// Scratch directories and small file helpers for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh directory that is removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes bytes as the file name of dir; returns its path.
std::string save(const ScratchDir& dir, const std::vector<uint8_t>& bytes, const std::string& name);
std::vector<uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);
// The files below a directory (recursively), sorted.
std::vector<std::string> list_files(const std::string& directory);
