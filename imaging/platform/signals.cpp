#include "imaging/platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

constexpr int kSlots = kScratchSlots;

// Names of the scratch files to remove when a signal ends the program.
std::atomic<const char*> scratch_files[kSlots];
// Naming windows open on any thread.
std::atomic<int> open_windows{0};

// The signals of fixed numbers whose default action ends the program (SIGXFSZ aside, which is
// ignored); the real-time signals are added at run time.
constexpr int kEnding[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                           SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                           SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kEnding) sigaddset(&set, number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
  return set;
}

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
  ::raise(number);  // taken once the handler returns, with the default action: the program ends
}

}  // namespace

void install_signal_handlers() {
  const sigset_t ending = ending_signals();
  for (int number = 1; number <= SIGRTMAX; ++number) {
    if (sigismember(&ending, number) != 1) continue;
    // A signal that the program was started with ignored (nohup), or that another part of the
    // process (a sanitizer's runtime) handles, stays as it is.
    struct sigaction before = {};
    if (::sigaction(number, nullptr, &before) != 0 || before.sa_handler != SIG_DFL ||
        (before.sa_flags & SA_SIGINFO))
      continue;
    struct sigaction action = {};
    action.sa_handler = end_by_signal;
    action.sa_mask = ending;  // no second ending signal runs a handler over this one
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
  const sigset_t ending = ending_signals();
  ::pthread_sigmask(SIG_BLOCK, &ending, &before_);
  open_windows.fetch_add(1);
}

NamingWindow::~NamingWindow() {
  open_windows.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);  // a signal held off is taken here
}

}  // namespace platform
