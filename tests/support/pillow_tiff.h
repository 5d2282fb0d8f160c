// A TIFF file's first directory as tests/tools/tiff_layout.py reads it (by type and count), and
// what Pillow (through libtiff) decodes from it. Tests that use it say REQUIRE_PILLOW().
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The numbers of a comma-separated list.
std::vector<uint64_t> numbers(const std::string& list);

struct PillowTiff {
  std::map<std::string, std::string> facts;  // the script's keys: width, offsets, tags, ...
  std::vector<uint8_t> pixels;               // grey: 1 byte a pixel; rgb: 3; index: 1
  std::vector<uint8_t> palette;              // index: 768 bytes
  bool ok = false;
  uint64_t number(const std::string& key) const { return std::stoull(facts.at(key)); }
};

PillowTiff pillow_tiff(const std::string& path);
