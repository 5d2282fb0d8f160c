// The directory walk of this platform (find first / find next) with DOS wildcard matching.
//
// A pattern is a directory part (up to and including its last "/") and a name pattern. The walk
// lists the regular files of that directory (no directories, no hidden dot-files) whose names
// match the name pattern, in ascending byte order of their names. Matching follows the DOS rules
// without regard to case and without the eight-plus-three limit: name and pattern are each split
// at their last dot into base and extension; "*" matches the rest of its part; "?" matches any one
// character, or nothing at the end of its part; a pattern without a dot matches only names
// without an extension.
// State: FindData of one walk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// DOS error codes that the walk returns.
inline constexpr int kDosOk = 0;
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosNoMoreFiles = 18;

struct FindData {
  std::vector<std::string> names;  // matching names, sorted
  size_t next = 0;                 // index of the next name to hand out
  std::string name;                // the name found by the last successful call
};

// 0 with the first matching name in data.name; 2 when the directory holds no match; 3 when the
// directory part does not exist.
int find_first(const std::string& pattern, FindData& data);
// 0 with the next name in data.name; 18 when there is none.
int find_next(FindData& data);

// True when a file name matches a DOS name pattern (rules above).
bool dos_name_matches(std::string_view pattern, std::string_view name);

}  // namespace platform
