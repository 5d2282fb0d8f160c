#include "tools/common/front_end.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "imaging/platform/console.h"
#include "imaging/platform/file.h"
#include "imaging/platform/find.h"
#include "tools/common/timed_pause.h"
#include "tools/common/wildcards.h"

void print_banner() {
  std::fputs(
      "ZUNT Technologies Inc.\n"
      "Imaging Software Division\n"
      "File to file image conversion\n",
      stdout);
}

void upper_case(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

namespace {

void print_first_usage(const Program& p, int arguments) {
  print_banner();
  std::fputs(p.version_line(), stdout);
  p.print_usage_lines(false);
  std::fputs(arguments == 0 ? "ERROR NO <source file> and <target file> specified"
                            : "ERROR NO <target file> specified",
             stdout);
}

void print_second_usage(const Program& p, const std::string& option) {
  print_banner();
  std::fflush(stdout);
  timed_pause(1);
  std::fputs(p.version_line(), stdout);
  p.print_usage_lines(true);
  std::printf("\nInvalid option %s", option.c_str());
}

bool is_option(const std::string& arg) {
  return !arg.empty() && (arg[0] == '/' || arg[0] == '-');
}

// The files of one walk, so that no target of the walk lands on one of its sources.
class WalkFiles {
 public:
  WalkFiles(const std::string& directory, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      std::string path = directory + name;
      struct stat s;
      if (::stat(path.c_str(), &s) == 0) files_.insert({s.st_dev, s.st_ino});
      paths_.insert(std::move(path));
    }
  }
  // True when the target names a file of the walk, or is one under another name.
  bool holds(const std::string& target) const {
    if (paths_.count(target)) return true;
    struct stat s;
    return ::stat(target.c_str(), &s) == 0 && files_.count({s.st_dev, s.st_ino}) != 0;
  }

 private:
  std::set<std::pair<dev_t, ino_t>> files_;
  std::set<std::string> paths_;
};

}  // namespace

int run_front_end(Program& p, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    print_first_usage(p, static_cast<int>(args.size()));
    return 0;
  }
  // "/" begins an absolute path here; "-" cannot begin a file argument.
  for (int i = 0; i < 2; ++i) {
    if (args[i][0] == '-') {
      std::printf("Error Bad source file %s", args[i].c_str());
      return 0;
    }
  }
  const std::string& source = args[0];
  const std::string& target = args[1];
  bool both_wildcards = has_wildcard(source) && has_wildcard(target);

  for (size_t i = 2; i < args.size(); ++i) {
    std::string option = args[i];
    if (!is_option(option)) {
      std::printf("%s: unexpected argument %s; put wildcard patterns in quotes, as in \"*.tga\"\n",
                  p.name(), option.c_str());
      return 0;
    }
    upper_case(option);
    if (p.parse_option(std::string_view(option).substr(1)) == st::invalid_option) {
      print_second_usage(p, option);
      return 0;
    }
  }

  std::string directory = source_directory(source);
  platform::FindData found;
  int walk = platform::find_first(source, found);
  if (walk != platform::kDosOk) {
    std::printf("%s: no such file %s\n", p.name(), source.c_str());
    return walk;
  }
  const WalkFiles walk_files(directory, found.names);
  for (; walk == platform::kDosOk; walk = platform::find_next(found)) {
    std::string path = directory + found.name;
    SourceFile source_file;
    if (source_file.open(path) != st::ok || (p.needs_8_bits() && source_file.info.bits < 8)) {
      std::printf("\n%s: error opening file %s\n", p.name(), found.name.c_str());
      platform::bell();
      continue;
    }
    std::string target_name = both_wildcards ? fill_target_name(found.name, target) : target;
    print_banner();
    std::fputs(p.version_line(), stdout);
    std::printf(p.report(), path.c_str(), target_name.c_str());
    std::fflush(stdout);
    DamageNote damage;
    Status status = walk_files.holds(target_name) ? st::target_is_source
                                                  : p.convert(source_file, target_name, damage);
    if (damage.any())
      std::fprintf(stderr, "%s: warning: %s: %s\n", p.name(), path.c_str(), damage.what());
    if (status != st::ok) {
      print_banner();
      std::fputs(p.version_line(), stdout);
      std::printf("\nERROR %d %s IMAGE FILE %s\n", status_code(status), p.error_word(),
                  found.name.c_str());
    }
    std::fflush(stdout);
  }
  return walk;
}
