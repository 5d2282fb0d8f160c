// The main loop that both programs share: argument checks, options, the walk over the source
// files, target names, the report and error lines, and the exit status.
#pragma once

#include <string>
#include <string_view>

#include "imaging/formats/file_info.h"
#include "imaging/store/status.h"

struct FrontEnd {
  const char* name;          // "SQZ4"
  const char* version_line;  // printed after the banner
  const char* report;        // "Compressing image file %s to %s"
  const char* error_word;    // "COMPRESSING"
  bool needs_8_bits;         // files below 8 bits per pixel get the "error opening file" line
  // Prints the usage lines of the first screen (invalid = false) or the second.
  void (*print_usage_lines)(bool invalid);
  // 1 when the option text (without its "/" or "-") was accepted, -2 when it is invalid.
  Status (*parse_option)(std::string_view text);
  // Converts one file; 1 when the target was written.
  Status (*convert)(const std::string& source, const std::string& target, const FileInfo& info);
};

// Runs the program; returns its exit status.
int run_front_end(const FrontEnd& program, int argc, char** argv);

// The banner that precedes every screen and report line.
void print_banner();

// Upper-cases ASCII letters a to z in place.
void upper_case(std::string& text);
