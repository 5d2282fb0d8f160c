#include "imaging/platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

constexpr int kSlots = 8;

// Names of the scratch files to remove when a signal ends the program.
std::atomic<const char*> scratch_files[kSlots];
// Naming windows open on any thread.
std::atomic<int> open_windows{0};

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void end_by_signal(int number) {
  while (open_windows.load() != 0) {
    // A name is being made on a thread that holds these signals off; it is registered or gone in
    // a moment.
  }
  for (auto& slot : scratch_files)
    if (const char* path = slot.load()) ::unlink(path);
  for (auto& slot : scratch_files)  // directories, emptied by the pass before
    if (const char* path = slot.load()) ::rmdir(path);
  ::signal(number, SIG_DFL);
  ::raise(number);
}

}  // namespace

void install_signal_handlers() {
  for (int number : kEnding) {
    struct sigaction action = {};
    action.sa_handler = end_by_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

int register_scratch_file(const char* path) {
  for (int i = 0; i < kSlots; ++i) {
    const char* empty = nullptr;
    if (scratch_files[i].compare_exchange_strong(empty, path)) return i;
  }
  return -1;
}

void unregister_scratch_file(int slot) {
  if (slot >= 0 && slot < kSlots) scratch_files[slot].store(nullptr);
}

NamingWindow::NamingWindow() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int number : kEnding) sigaddset(&ending, number);
  ::pthread_sigmask(SIG_BLOCK, &ending, &before_);
  open_windows.fetch_add(1);
}

NamingWindow::~NamingWindow() {
  open_windows.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);  // a signal held off is taken here
}

}  // namespace platform
