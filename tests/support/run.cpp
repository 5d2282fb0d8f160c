/*
 * Forks a child whose output runs into pipes, gathers both streams until they close, and then
 * collects the exit status. The second pipe is always made, but without errors_apart the child's
 * standard error goes into the first one, so both streams land in output in the order they were
 * written.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      bool errors_apart) {
  RunResult result;
  int pipe_fds[2], error_fds[2];
  if (::pipe(pipe_fds) != 0) return result;
  if (::pipe(error_fds) != 0) return result;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(errors_apart ? error_fds[1] : pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(error_fds[0]);
    ::close(error_fds[1]);
    // Standard input is at its end from the start, so a program that reads it cannot hang waiting
    // for a terminal.
    int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    // Status 126 marks a directory that could not be entered, and 127 below a program that could
    // not be started.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ::close(error_fds[1]);
  // Both pipes are watched together, because a child blocked on one full pipe would never finish
  // the other. The parent has closed its write ends by now; otherwise the reads would never see
  // the end.
  pollfd fds[2] = {{pipe_fds[0], POLLIN, 0}, {error_fds[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream drops out while the other goes on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A child ended by a signal has no exit status and leaves the default -1.
  if (WIFEXITED(wstatus)) result.exit_status = WEXITSTATUS(wstatus);
  return result;
}
