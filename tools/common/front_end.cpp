#include "tools/common/front_end.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/codec/common/engine_options.h"
#include "imaging/platform/console.h"
#include "imaging/platform/file.h"
#include "imaging/platform/find.h"
#include "imaging/platform/temp_file.h"
#include "tools/common/job_pool.h"
#include "tools/common/job_texts.h"
#include "tools/common/timed_pause.h"
#include "tools/common/wildcards.h"

namespace {

constexpr const char* kBanner =
    "ZUNT Technologies Inc.\n"
    "Imaging Software Division\n"
    "File to file image conversion\n";

void print_banner(JobTexts& texts, std::FILE* out) {
  texts.put(out, kBanner);
}

}  // namespace

void print_banner(std::FILE* out) {
  std::fputs(kBanner, out);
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
constexpr std::string_view kStandardStream = "-";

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

// What a target name stands for, so that two files of a walk converted at once never write one
// target side by side: the name, its directory's real path with the name part, and the file
// that is there. A name that is a link could end up anywhere.
struct TargetClaim {
  std::string name;
  std::string resolved;
  bool link = false;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

TargetClaim claim_target(const std::string& target) {
  TargetClaim c;
  c.name = target;
  struct stat s;
  if (::lstat(target.c_str(), &s) == 0 && S_ISLNK(s.st_mode)) c.link = true;
  if (::stat(target.c_str(), &s) == 0) {
    c.exists = true;
    c.device = s.st_dev;
    c.inode = s.st_ino;
  }
  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : target.substr(0, slash);
  if (char* real = ::realpath(directory.c_str(), nullptr)) {
    c.resolved =
        std::string(real) + "/" + target.substr(slash == std::string::npos ? 0 : slash + 1);
    std::free(real);
  }
  return c;
}

// True when the two claims could name one file.
bool may_share_a_file(const TargetClaim& a, const TargetClaim& b) {
  return a.link || b.link || a.name == b.name ||
         (!a.resolved.empty() && a.resolved == b.resolved) ||
         (a.exists && b.exists && a.device == b.device && a.inode == b.inode);
}

// One file of a run: its source and target, what the walk's guard found, its texts, and what
// became of it. A thread of the job pool fills it; the run's own thread reads it once it is done.
struct FileJob {
  FileJob(Source s, std::string t, bool direct)
      : source(std::move(s)), target(std::move(t)), texts(direct) {}

  Source source;
  std::string target;
  bool guarded = false;      // a walk's file, whose target the walk takes in
  bool target_held = false;  // the walk holds the target: the same-file error
  TargetClaim claim;         // with several jobs
  size_t ticket = 0;
  JobTexts texts;
  bool converted = false;
  bool target_tried = false;  // opened, and its target not refused: the walk takes it in
  bool target_taken = false;  // the walk took it in
};

// The conversion of one file, with its texts; it may run on several threads at once.
class Conversions {
 public:
  Conversions(const Program& p, Console console) : p_(p), console_(console) {}

  void convert(FileJob& job, MemoryServices& services,
               const std::optional<EngineOptions>& engine) const;
  // The "error opening file" line of a source that could not be taken.
  void opening_error(const Source& source, JobTexts& texts) const;

 private:
  Status convert_to(SourceFile& file, const std::string& target, const ConversionServices& with,
                    DamageNote& damage, JobTexts& texts) const;
  Status convert_to_standard_output(SourceFile& file, const ConversionServices& with,
                                    DamageNote& damage, JobTexts& texts) const;
  void error_line(Status status, const std::string& name, JobTexts& texts) const;

  const Program& p_;
  Console console_;
};

void Conversions::convert(FileJob& job, MemoryServices& services,
                          const std::optional<EngineOptions>& engine) const {
  const Source& source = job.source;
  JobTexts& texts = job.texts;
  // The file is opened once: its information, and the conversion where its route allows.
  SourceFile file;
  if (file.open(source.read_path) != st::ok || (p_.needs_8_bits() && file.info.bits < 8)) {
    opening_error(source, texts);
    return;
  }
  if (!console_.quiet) {
    print_banner(texts, console_.screen);
    texts.put(console_.screen, p_.version_line());
    texts.print(console_.screen, p_.report(), source.shown_path.c_str(), job.target.c_str());
    texts.flush();
  }
  DamageNote damage;
  const ConversionServices with{services, engine};
  const Status status =
      job.target_held ? st::target_is_source : convert_to(file, job.target, with, damage, texts);
  job.target_tried = job.guarded && status != st::target_is_source;
  if (damage.any())
    texts.print(stderr, "%s: warning: %s: %s\n", p_.name(), source.shown_path.c_str(),
                damage.what());
  if (status != st::ok) {
    error_line(status, source.shown_name, texts);
  } else {
    job.converted = true;
  }
  texts.flush();
}

Status Conversions::convert_to(SourceFile& file, const std::string& target,
                               const ConversionServices& with, DamageNote& damage,
                               JobTexts& texts) const {
  if (target == kStandardStream) return convert_to_standard_output(file, with, damage, texts);
  return p_.convert(file, target, with, damage);
}

// The target is written under a name in a scratch directory, where a writer may seek, and its
// bytes go to standard output once it is complete. Such a run has one job, whose texts are direct.
Status Conversions::convert_to_standard_output(SourceFile& file, const ConversionServices& with,
                                               DamageNote& damage, JobTexts& texts) const {
  platform::ScratchDirectory scratch;
  if (!scratch.made()) {
    texts.print(stderr,
                "%s: no scratch directory for standard output in %s: %s; set TMP to a writable "
                "directory\n",
                p_.name(), platform::temporary_directory().c_str(), std::strerror(errno));
    return st::target_create_failed;
  }
  SQZ_TRY(p_.convert(file, scratch.file_name(), with, damage));
  std::fflush(stdout);
  if (!platform::copy_file_to(scratch.file_name(), STDOUT_FILENO)) {
    texts.print(stderr, "%s: writing standard output: %s\n", p_.name(), std::strerror(errno));
    return st::short_write;
  }
  return st::ok;
}

void Conversions::error_line(Status status, const std::string& name, JobTexts& texts) const {
  if (console_.quiet) {
    texts.print(stderr, "ERROR %d %s IMAGE FILE %s\n", status_code(status), p_.error_word(),
                name.c_str());
    return;
  }
  print_banner(texts, console_.screen);
  texts.put(console_.screen, p_.version_line());
  texts.print(console_.screen, "\nERROR %d %s IMAGE FILE %s\n", status_code(status),
              p_.error_word(), name.c_str());
}

void Conversions::opening_error(const Source& source, JobTexts& texts) const {
  if (console_.quiet) {
    texts.print(stderr, "%s: error opening file %s\n", p_.name(), source.shown_name.c_str());
  } else {
    texts.print(console_.screen, "\n%s: error opening file %s\n", p_.name(),
                source.shown_name.c_str());
    texts.bell(console_.screen);
  }
  // A file that is there but cannot be read says why.
  const int fd = ::open(source.read_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != ENOENT) {
    texts.print(stderr, "%s: %s: %s\n", p_.name(), source.shown_path.c_str(), std::strerror(errno));
  }
}

// The files of one run, counted in the order they were taken, with the lines that tell of none
// found and of the failures.
class Run {
 public:
  Run(const Program& p, Console console) : p_(p), console_(console), conversions_(p, console) {}

  const Conversions& conversions() const { return conversions_; }
  // Counts a file once it is done.
  void count(const FileJob& job);
  // The "no such file" line of a walk that found nothing.
  void no_such_file(const std::string& pattern);
  // After a walk over a pattern in which a file failed: the summary line on standard error (a
  // single file's error line says it all).
  void summarise() const;

 private:
  const Program& p_;
  Console console_;
  Conversions conversions_;
  int converted_ = 0;
  std::vector<std::string> failed_;
};

void Run::count(const FileJob& job) {
  if (job.converted) {
    ++converted_;
  } else {
    failed_.push_back(job.source.shown_name);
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

// The files of a walk on their way: handed to the job pool in the walk's order, and put out
// (texts, count, target taken in by the guard) in that order once done. A file whose target could
// be the one of a file still on its way waits for it first, so that the guard sees what one job
// after the other would have seen. With one job each file is done as it is handed in.
class WalkJobs {
 public:
  WalkJobs(Run& run, WalkFiles* guard, int jobs)
      : run_(run),
        guard_(guard),
        jobs_(jobs),
        engine_(engine_for_jobs(jobs)),
        pool_(jobs > 1 ? jobs : 0) {}
  ~WalkJobs() { finish(); }
  WalkJobs(const WalkJobs&) = delete;
  WalkJobs& operator=(const WalkJobs&) = delete;

  void convert(const Source& source, const std::string& target);
  // Puts out every file still on its way.
  void finish();

 private:
  void settle_target(FileJob& job);
  void take_target(FileJob& job);
  void put_out_front();

  Run& run_;
  WalkFiles* guard_;
  int jobs_;
  std::optional<EngineOptions> engine_;
  std::deque<std::unique_ptr<FileJob>> on_way_;
  JobPool pool_;  // last: its threads end before the files they fill
};

void WalkJobs::convert(const Source& source, const std::string& target) {
  auto job = std::make_unique<FileJob>(source, target, jobs_ == 1);
  if (guard_) {
    job->guarded = true;
    settle_target(*job);
    job->target_held = guard_->holds(target);
  }
  FileJob* j = job.get();
  const Conversions& conversions = run_.conversions();
  const std::optional<EngineOptions>& engine = engine_;
  on_way_.push_back(std::move(job));
  j->ticket = pool_.submit([&conversions, &engine, j](MemoryServices& services) {
    conversions.convert(*j, services, engine);
  });
  // Some files ahead, for the threads to take; the texts of those done go out meanwhile.
  while (!on_way_.empty() &&
         (pool_.done(on_way_.front()->ticket) || on_way_.size() > size_t{4} * jobs_))
    put_out_front();
}

void WalkJobs::finish() {
  while (!on_way_.empty()) put_out_front();
}

// Waits for the files on their way whose targets could be this one's.
void WalkJobs::settle_target(FileJob& job) {
  if (jobs_ == 1) return;
  job.claim = claim_target(job.target);
  for (const std::unique_ptr<FileJob>& earlier : on_way_) {
    if (!may_share_a_file(earlier->claim, job.claim)) continue;
    pool_.wait_for(earlier->ticket);
    take_target(*earlier);
  }
}

void WalkJobs::take_target(FileJob& job) {
  if (!job.target_tried || job.target_taken) return;
  guard_->add_target(job.target);
  job.target_taken = true;
}

void WalkJobs::put_out_front() {
  FileJob& job = *on_way_.front();
  pool_.wait_for(job.ticket);
  take_target(job);
  job.texts.put_out();
  run_.count(job);
  on_way_.pop_front();
}

// The walk over the files that match the source pattern; its final DOS error code. A walk whose
// target is standard output converts one file after the other.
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
  const bool to_stream = target == kStandardStream;
  const int jobs =
      to_stream ? 1
                : static_cast<int>(std::min<size_t>(
                      static_cast<size_t>(walk_jobs_from_environment()), found.names.size()));
  {
    WalkJobs jobs_of_walk(run, to_stream ? nullptr : &walk_files, std::max(jobs, 1));
    for (; walk == platform::kDosOk; walk = platform::find_next(found)) {
      const std::string path = directory + found.name;
      const std::string target_name = mapped ? fill_target_name(found.name, target) : target;
      jobs_of_walk.convert({path, path, found.name}, target_name);
    }
  }
  if (is_pattern(source)) run.summarise();
  return walk;
}

// Standard input as the one source: spooled into a temporary file, which every reader can open
// and seek in; the exit status of a walk that has taken its one file.
int convert_standard_input(Run& run, const Program& p, const std::string& target) {
  const Source shown{{}, std::string(kStandardStream), std::string(kStandardStream)};
  platform::TemporaryFiles files;
  const platform::File spool = platform::spool_to_temporary_file(STDIN_FILENO, files);
  const int reason = errno;
  FileJob job({spool.is_open() ? platform::descriptor_name(spool) : std::string(), shown.shown_path,
               shown.shown_name},
              target, true);
  if (!spool.is_open()) {
    run.conversions().opening_error(shown, job.texts);
    job.texts.print(stderr,
                    "%s: standard input could not be copied to a temporary file in %s: %s; set "
                    "TMP to a writable directory\n",
                    p.name(), platform::temporary_directory().c_str(), std::strerror(reason));
  } else {
    MemoryServices services = MemoryServices::from_environment();
    run.conversions().convert(job, services, std::nullopt);
  }
  job.texts.put_out();
  run.count(job);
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
