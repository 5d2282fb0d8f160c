// Runs a program as a child process and captures what it prints.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct RunResult {
  int exit_status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string output;    // standard output, and standard error unless it was asked apart
  std::string errors;    // standard error, when it was asked apart
};

// Runs program with args in directory cwd (empty: the current one), standard input from
// /dev/null, extra environment variables added. With errors_apart, standard error goes into
// errors instead of output.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd = {},
                      const std::vector<std::pair<std::string, std::string>>& env = {},
                      bool errors_apart = false);
