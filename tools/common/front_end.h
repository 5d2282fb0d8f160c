// The main loop that both programs share: argument checks, options, the walk over the source
// files, target names, the report and error lines, and the exit status.
//
// Beside the options of the command line's own syntax it takes the long options --help,
// --version and --quiet (no banner, no report lines; error lines and warnings on standard
// error), and "-" as the source (standard input, spooled into a temporary file first) or as the
// target (standard output: the target is written in a scratch directory, then copied out, and
// every text of the run goes to standard error). After a walk in which a file failed, a summary
// line on standard error counts the converted and the failed files.
//
// A walk converts several files at once (SQZ4_JOBS, else the processors available; 1 converts
// one after the other), each on a thread of a job pool with memory services of its own, and each
// picture's engine then gets its share of the processors unless SQZ4_THREADS says otherwise.
// Every file's lines are held until it is done and go out whole in the walk's order, so that the
// texts, the targets and the exit status are those of one job. A run on standard input or output
// converts its one file on the one thread.
// State: the counts of one run (converted and failed files), and a walk's files on their way.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/base/damage_note.h"
#include "imaging/base/status.h"
#include "imaging/codec/common/engine_options.h"
#include "imaging/formats/file_info.h"
#include "imaging/store/memory_providers.h"

// What one conversion runs with beside its files: the memory services of the thread it runs on,
// and its picture's engine options (none: as the environment sets them).
struct ConversionServices {
  MemoryServices& memory;
  const std::optional<EngineOptions>& engine;
};

// One program's part of the main loop: its texts, its option parser and its per-file
// conversion. The object holds the program's settings for one run; once they are read, convert
// may run for several files at once on several threads.
class Program {
 public:
  virtual ~Program() = default;

  virtual const char* name() const = 0;          // "SQZ4"
  virtual const char* version_line() const = 0;  // printed after the banner
  virtual const char* report() const = 0;        // "Compressing image file %s to %s"
  virtual const char* error_word() const = 0;    // "COMPRESSING"
  // Files below 8 bits per pixel get the "error opening file" line.
  virtual bool needs_8_bits() const = 0;
  // Prints the usage lines of the first screen (invalid = false) or the second.
  virtual void print_usage_lines(bool invalid, std::FILE* out) const = 0;
  // ok when the option text (without its "/" or "-") was accepted, invalid_option otherwise.
  virtual Status parse_option(std::string_view text) = 0;
  // Converts one file, open and with its information read; ok when the target was written.
  // Damaged data that the conversion got past goes into damage.
  virtual Status convert(SourceFile& source, const std::string& target,
                         const ConversionServices& with, DamageNote& damage) const = 0;
};

// Runs the program; returns its exit status.
int run_front_end(Program& program, int argc, char** argv);

// The banner that precedes every screen and report line.
void print_banner(std::FILE* out = stdout);

// Upper-cases ASCII letters a to z in place.
void upper_case(std::string& text);
