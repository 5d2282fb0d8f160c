/*
 * Reads a directory once and hands out the matches one by one. find_first splits its argument at
 * the last slash, collects and sorts the matches in the caller's FindData, and lets find_next
 * deliver the first. Later find_next calls only step through that stored list, so files made or
 * deleted meanwhile change nothing.
 */
#include "imaging/platform/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches one part (base or extension) of a name against the same part of a pattern.
bool part_matches(std::string_view pattern, std::string_view part) {
  size_t i = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (i < part.size()) ++i;  // at the end of the part "?" matches nothing
      continue;
    }
    if (i >= part.size() || lower(part[i]) != lower(p)) return false;
    ++i;
  }
  return i == part.size();
}

struct Split {
  std::string_view base, extension;
  bool has_dot;
};

Split split_at_last_dot(std::string_view s) {
  size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, dot), s.substr(dot + 1), true};
}

}  // namespace

bool dos_name_matches(std::string_view pattern, std::string_view name) {
  Split p = split_at_last_dot(pattern);
  Split n = split_at_last_dot(name);
  // "*" therefore rejects "a.txt" but accepts "readme.", whose extension is empty.
  if (!p.has_dot && !n.extension.empty()) return false;
  return part_matches(p.base, n.base) && part_matches(p.extension, n.extension);
}

int find_first(const std::string& pattern, FindData& data) {
  data = FindData{};
  size_t slash = pattern.rfind('/');
  std::string directory =
      slash == std::string::npos ? std::string(".") : pattern.substr(0, slash + 1);
  std::string name_pattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return kDosPathNotFound;
  std::string prefix = directory.back() == '/' ? directory : directory + "/";
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name(entry->d_name);
    // This also drops the entries "." and "..".
    if (name.empty() || name[0] == '.') continue;
    if (!dos_name_matches(name_pattern, name)) continue;
    struct stat info;
    // stat follows links, so a link to a regular file is listed; an entry that cannot be examined
    // is passed over.
    if (::stat((prefix + entry->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    data.names.emplace_back(name);
  }
  if (data.names.empty()) return kDosFileNotFound;
  std::sort(data.names.begin(), data.names.end());
  return find_next(data);
}

int find_next(FindData& data) {
  if (data.next >= data.names.size()) return kDosNoMoreFiles;
  data.name = data.names[data.next++];
  return kDosOk;
}

}  // namespace platform
