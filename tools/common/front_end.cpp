#include "tools/common/front_end.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "imaging/codec/common/engine_options.h"
#include "imaging/platform/console.h"
#include "imaging/platform/file.h"
#include "imaging/platform/find.h"
#include "imaging/platform/temp_file.h"
#include "tools/common/timed_pause.h"
#include "tools/common/wildcards.h"

void print_banner(std::FILE* out) {
  std::fputs(
      "ZUNT Technologies Inc.\n"
      "Imaging Software Division\n"
      "File to file image conversion\n",
      out);
}

void upper_case(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

namespace {

// This build's version, shown by --version beside the program's own version line; the build may
// give it (SQZ4_BUILD_VERSION).
#ifdef SQZ4_BUILD_VERSION
constexpr const char* kBuildVersion = SQZ4_BUILD_VERSION;
#else
constexpr const char* kBuildVersion = "4.0.1";
#endif

// The source or target name that stands for standard input or standard output.
const std::string kStandardStream = "-";

// Failed files a summary names; beyond this many it only counts them.
constexpr size_t kNamedFailures = 5;

#if defined(__clang__)
constexpr const char* kCompiler = "clang " __clang_version__;
#elif defined(__GNUC__)
constexpr const char* kCompiler = "GCC " __VERSION__;
#else
constexpr const char* kCompiler = "an unknown compiler";
#endif

// Where the run's texts go: the screens, report and error lines on standard output (standard
// error while standard output carries a picture); with --quiet only the error lines, on standard
// error, without the banner.
struct Console {
  std::FILE* screen = stdout;
  bool quiet = false;
};

struct LongOptions {
  bool help = false;
  bool version = false;
  bool quiet = false;
  std::string unknown;  // the first argument beginning with "--" that is none of them
};

// Takes the arguments beginning with "--" out of args, wherever they stand.
LongOptions take_long_options(std::vector<std::string>& args) {
  LongOptions o;
  std::vector<std::string> rest;
  for (std::string& arg : args) {
    if (!arg.starts_with("--")) {
      rest.push_back(std::move(arg));
    } else if (arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (o.unknown.empty()) {
      o.unknown = arg;
    }
  }
  args = std::move(rest);
  return o;
}

std::string lower_case(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void print_help(const Program& p) {
  print_banner(stdout);
  std::fputs(p.version_line(), stdout);
  p.print_usage_lines(false, stdout);
  const std::string name = lower_case(p.name());
  std::printf(
      "Long options, anywhere on the command line:\n"
      "          --help     this screen\n"
      "          --version  the program's version and this build's\n"
      "          --quiet    no banner and no report lines: only error lines and warnings,\n"
      "                     on standard error\n"
      "<source file> - reads standard input, <target file> - writes standard output; all other\n"
      "texts then go to standard error. A wildcard pattern cannot be combined with -.\n"
      "EXAMPLE   %s - - < picture.in > picture.out\n"
      "Exit status: 18 after the last file, also when some failed (each failed file prints\n"
      "its ERROR line or \"error opening file\", and a walk over a pattern ends with a\n"
      "summary on standard error); 2 when no file matches, 3 when the directory does not\n"
      "exist, 0 after a usage screen.\n",
      name.c_str());
}

void print_version(const Program& p) {
  std::fputs(p.version_line() + 1, stdout);  // without the newline that ends a report line
  std::printf("%s %s, built with %s; vector level found: %s, used: %s\n",
              lower_case(p.name()).c_str(), kBuildVersion, kCompiler,
              simd_level_name(cpu_simd_level()), simd_level_name(requested_simd_level()));
}

void print_first_usage(const Program& p, int arguments, std::FILE* out) {
  print_banner(out);
  std::fputs(p.version_line(), out);
  p.print_usage_lines(false, out);
  std::fputs(arguments == 0 ? "ERROR NO <source file> and <target file> specified"
                            : "ERROR NO <target file> specified",
             out);
}

void print_second_usage(const Program& p, const std::string& option, std::FILE* out) {
  print_banner(out);
  std::fflush(out);
  timed_pause(1);
  std::fputs(p.version_line(), out);
  p.print_usage_lines(true, out);
  std::fprintf(out, "\nInvalid option %s", option.c_str());
}

bool is_option(const std::string& arg) {
  return !arg.empty() && (arg[0] == '/' || arg[0] == '-');
}

bool is_pattern(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

// The files of one walk and the targets it has handed out, so that no target of the walk lands
// on one of its sources or on a target of an earlier file.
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
  // Takes a target that a conversion was handed into the walk, when it is a file (a device or a
  // pipe may take any number of pictures).
  void add_target(std::string path) {
    struct stat s;
    if (::stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return;
    files_.insert({s.st_dev, s.st_ino});
    paths_.insert(std::move(path));
  }

 private:
  std::set<std::pair<dev_t, ino_t>> files_;
  std::set<std::string> paths_;
};

// One source to convert: the name it is read by, and the path and name the texts show.
struct Source {
  std::string read_path;
  std::string shown_path;
  std::string shown_name;
};

// The conversions of one run, with their texts and their count.
class Run {
 public:
  Run(Program& p, Console console) : p_(p), console_(console) {}

  // Converts one source; walk (when given) holds the files of the walk, and takes the target.
  void convert(const Source& source, const std::string& target, WalkFiles* walk);
  // The "error opening file" line of a source that could not be taken.
  void opening_error(const Source& source);
  // The "no such file" line of a walk that found nothing.
  void no_such_file(const std::string& pattern);
  // After a walk over a pattern in which a file failed: the summary line on standard error (a
  // single file's error line says it all).
  void summarise() const;

 private:
  Status convert_to(SourceFile& file, const std::string& target, DamageNote& damage);
  Status convert_to_standard_output(SourceFile& file, DamageNote& damage);
  void error_line(Status status, const std::string& name);
  void failed(const std::string& name) { failed_.push_back(name); }

  Program& p_;
  Console console_;
  int converted_ = 0;
  std::vector<std::string> failed_;
};

void Run::convert(const Source& source, const std::string& target, WalkFiles* walk) {
  // The file is opened once: its information, and the conversion where its route allows.
  SourceFile file;
  if (file.open(source.read_path) != st::ok || (p_.needs_8_bits() && file.info.bits < 8)) {
    opening_error(source);
    return;
  }
  if (!console_.quiet) {
    print_banner(console_.screen);
    std::fputs(p_.version_line(), console_.screen);
    std::fprintf(console_.screen, p_.report(), source.shown_path.c_str(), target.c_str());
    std::fflush(console_.screen);
  }
  DamageNote damage;
  Status status =
      walk && walk->holds(target) ? st::target_is_source : convert_to(file, target, damage);
  if (walk && status != st::target_is_source) walk->add_target(target);
  if (damage.any())
    std::fprintf(stderr, "%s: warning: %s: %s\n", p_.name(), source.shown_path.c_str(),
                 damage.what());
  if (status != st::ok) {
    error_line(status, source.shown_name);
    failed(source.shown_name);
  } else {
    ++converted_;
  }
  std::fflush(console_.screen);
}

Status Run::convert_to(SourceFile& file, const std::string& target, DamageNote& damage) {
  if (target == kStandardStream) return convert_to_standard_output(file, damage);
  return p_.convert(file, target, damage);
}

// The target is written under a name in a scratch directory, where a writer may seek, and its
// bytes go to standard output once it is complete.
Status Run::convert_to_standard_output(SourceFile& file, DamageNote& damage) {
  platform::ScratchDirectory scratch;
  if (!scratch.made()) {
    std::fprintf(stderr,
                 "%s: no scratch directory for standard output in %s: %s; set TMP to a writable "
                 "directory\n",
                 p_.name(), platform::temporary_directory().c_str(), std::strerror(errno));
    return st::target_create_failed;
  }
  SQZ_TRY(p_.convert(file, scratch.file_name(), damage));
  std::fflush(stdout);
  if (!platform::copy_file_to(scratch.file_name(), STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: writing standard output: %s\n", p_.name(), std::strerror(errno));
    return st::short_write;
  }
  return st::ok;
}

void Run::error_line(Status status, const std::string& name) {
  if (console_.quiet) {
    std::fprintf(stderr, "ERROR %d %s IMAGE FILE %s\n", status_code(status), p_.error_word(),
                 name.c_str());
    return;
  }
  print_banner(console_.screen);
  std::fputs(p_.version_line(), console_.screen);
  std::fprintf(console_.screen, "\nERROR %d %s IMAGE FILE %s\n", status_code(status),
               p_.error_word(), name.c_str());
}

void Run::opening_error(const Source& source) {
  failed(source.shown_name);
  if (console_.quiet) {
    std::fprintf(stderr, "%s: error opening file %s\n", p_.name(), source.shown_name.c_str());
  } else {
    std::fprintf(console_.screen, "\n%s: error opening file %s\n", p_.name(),
                 source.shown_name.c_str());
    platform::bell(console_.screen);
  }
  // A file that is there but cannot be read says why.
  const int fd = ::open(source.read_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != ENOENT) {
    std::fprintf(stderr, "%s: %s: %s\n", p_.name(), source.shown_path.c_str(),
                 std::strerror(errno));
  }
}

void Run::no_such_file(const std::string& pattern) {
  std::fprintf(console_.quiet ? stderr : console_.screen, "%s: no such file %s\n", p_.name(),
               pattern.c_str());
}

void Run::summarise() const {
  if (failed_.empty() || console_.quiet) return;
  std::fflush(console_.screen);
  std::fprintf(stderr, "%s: %d converted, %zu failed", p_.name(), converted_, failed_.size());
  if (failed_.size() <= kNamedFailures) {
    const char* separator = ": ";
    for (const std::string& name : failed_) {
      std::fprintf(stderr, "%s%s", separator, name.c_str());
      separator = ", ";
    }
  }
  std::fputc('\n', stderr);
}

// The walk over the files that match the source pattern; its final DOS error code.
int walk_sources(Run& run, const std::string& source, const std::string& target) {
  const bool mapped = is_target_pattern(target);
  const std::string directory = source_directory(source);
  platform::FindData found;
  int walk = platform::find_first(source, found);
  if (walk != platform::kDosOk) {
    run.no_such_file(source);
    return walk;
  }
  WalkFiles walk_files(directory, found.names);
  WalkFiles* guard = target == kStandardStream ? nullptr : &walk_files;
  for (; walk == platform::kDosOk; walk = platform::find_next(found)) {
    const std::string path = directory + found.name;
    const std::string target_name = mapped ? fill_target_name(found.name, target) : target;
    run.convert({path, path, found.name}, target_name, guard);
  }
  if (is_pattern(source)) run.summarise();
  return walk;
}

// Standard input as the one source: spooled into a temporary file, which every reader can open
// and seek in; the exit status of a walk that has taken its one file.
int convert_standard_input(Run& run, const Program& p, const std::string& target) {
  const Source shown{{}, kStandardStream, kStandardStream};
  platform::TemporaryFiles files;
  const platform::File spool = platform::spool_to_temporary_file(STDIN_FILENO, files);
  if (!spool.is_open()) {
    const int reason = errno;
    run.opening_error(shown);
    std::fprintf(stderr,
                 "%s: standard input could not be copied to a temporary file in %s: %s; set TMP "
                 "to a writable directory\n",
                 p.name(), platform::temporary_directory().c_str(), std::strerror(reason));
  } else {
    run.convert({platform::descriptor_name(spool), shown.shown_path, shown.shown_name}, target,
                nullptr);
  }
  return platform::kDosNoMoreFiles;
}

// The checks of the source and target arguments; false (after its message) when one fails.
bool check_file_arguments(const Program& p, const std::string& source, const std::string& target,
                          std::FILE* screen) {
  // "/" begins an absolute path here; "-" cannot begin a file argument, but may be one.
  for (const std::string* arg : {&source, &target}) {
    if ((*arg)[0] == '-' && *arg != kStandardStream) {
      std::fprintf(screen, "Error Bad source file %s", arg->c_str());
      return false;
    }
  }
  if ((source == kStandardStream && is_pattern(target)) ||
      (target == kStandardStream && is_pattern(source))) {
    std::fprintf(stderr,
                 "%s: a wildcard pattern cannot be combined with - (standard input or output); "
                 "convert one file at a time\n",
                 p.name());
    return false;
  }
  return true;
}

// Applies the options after the target; false (after its message) when one is not accepted.
bool parse_options(Program& p, const std::vector<std::string>& args, std::FILE* screen) {
  for (size_t i = 2; i < args.size(); ++i) {
    std::string option = args[i];
    if (!is_option(option)) {
      std::fprintf(screen,
                   "%s: unexpected argument %s; put wildcard patterns in quotes, as in \"*.tga\"\n",
                   p.name(), option.c_str());
      return false;
    }
    upper_case(option);
    if (p.parse_option(std::string_view(option).substr(1)) == st::invalid_option) {
      print_second_usage(p, option, screen);
      return false;
    }
  }
  return true;
}

}  // namespace

int run_front_end(Program& p, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const LongOptions long_options = take_long_options(args);
  if (!long_options.unknown.empty()) {
    std::fprintf(stderr, "%s: unknown option %s; the long options are --help, --version, --quiet\n",
                 p.name(), long_options.unknown.c_str());
    return 0;
  }
  if (long_options.help || long_options.version) {
    if (long_options.help) print_help(p);
    if (long_options.version) print_version(p);
    return 0;
  }
  if (args.size() < 2) {
    print_first_usage(p, static_cast<int>(args.size()), stdout);
    return 0;
  }
  const std::string& source = args[0];
  const std::string& target = args[1];
  Console console;
  console.quiet = long_options.quiet;
  if (target == kStandardStream) console.screen = stderr;
  if (!check_file_arguments(p, source, target, console.screen)) return 0;
  if (!parse_options(p, args, console.screen)) return 0;

  Run run(p, console);
  if (source == kStandardStream) return convert_standard_input(run, p, target);
  return walk_sources(run, source, target);
}
