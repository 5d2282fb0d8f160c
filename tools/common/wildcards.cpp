#include "tools/common/wildcards.h"

namespace {

struct Parts {
  std::string_view base, extension;
};

// Splits at the last "." that has no "." on either side; without one the whole name is the base.
Parts split_extension(std::string_view name) {
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] != '.') continue;
    bool dot_after = i + 1 < name.size() && name[i + 1] == '.';
    bool dot_before = i > 0 && name[i - 1] == '.';
    if (!dot_after && !dot_before) return {name.substr(0, i), name.substr(i + 1)};
  }
  return {name, {}};
}

// Fills one part; returns false when a "*" ended the fill.
bool fill_part(std::string& out, std::string_view pattern, std::string_view source) {
  size_t taken = 0;  // characters that "?" has taken so far
  for (size_t k = 0; k < pattern.size(); ++k) {
    char c = pattern[k];
    if (c == '*') {
      if (taken < source.size()) out.append(source.substr(taken));
      return false;
    }
    if (c == '?') {
      if (k < source.size()) out.push_back(source[k]);  // past the source's end: nothing
      ++taken;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

}  // namespace

bool is_target_pattern(std::string_view target) {
  size_t slash = target.rfind('/');
  std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
  return name.find_first_of("*?") != std::string_view::npos;
}

std::string source_directory(std::string_view source) {
  size_t slash = source.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(source.substr(0, slash + 1));
}

std::string fill_target_name(std::string_view found, std::string_view pattern) {
  size_t slash = pattern.rfind('/');
  size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  Parts s = split_extension(found);
  Parts t = split_extension(pattern.substr(name_at));
  std::string result(pattern.substr(0, name_at));
  fill_part(result, t.base, s.base);
  result.push_back('.');  // after the directory part, so never its last character
  if (!fill_part(result, t.extension, s.extension)) return result;  // "*" keeps a last "."
  if (result.back() == '.') result.pop_back();
  return result;
}
