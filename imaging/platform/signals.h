// Signals of this platform that end a program: every one that can be caught and whose default
// action ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE when a reader of standard
// output is gone, SIGALRM, the user and real-time signals, the faults, ...) removes the scratch
// files still registered, and the program then ends by that signal, with its usual status. A
// signal that the program was started with ignored, or that another handler already takes, is
// left so. SIGXFSZ is ignored, so that a write past the file-size limit fails as a short write.
// A registered name may be a scratch directory's: it is removed after the files, which empty it.
//
// The registry is the one piece of state a signal handler can reach: a fixed set of slots, each
// the name of a scratch file that exists only while a target is being written. A name is made and
// registered, or made and removed, inside a NamingWindow, so that no signal ends the program
// between the two.
// State: the slots of scratch names a handler can reach.
#pragma once

#include <signal.h>

namespace platform {

// The registry's slots: room for the scratch files of many conversions at once (a conversion
// has at most two registered while it writes its target).
inline constexpr int kScratchSlots = 256;

// Installs the handlers; called once by each program's main.
void install_signal_handlers();

// Registers a scratch file's name (the string must stay alive until it is unregistered); the
// slot, or -1 when every slot is taken.
int register_scratch_file(const char* path);
void unregister_scratch_file(int slot);

// While it lives, the signals that end the program wait on this thread, and a handler running on
// another thread waits for the window to close before it removes the registered names.
class NamingWindow {
 public:
  NamingWindow();
  ~NamingWindow();
  NamingWindow(const NamingWindow&) = delete;
  NamingWindow& operator=(const NamingWindow&) = delete;

 private:
  sigset_t before_;
};

}  // namespace platform
