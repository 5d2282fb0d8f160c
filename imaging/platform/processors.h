// The processors this process may run on, and how many of them other work leaves free now.
// In: the process's affinity mask and the system's count of runnable threads. Out: the counts.
// State: none.
#pragma once

namespace platform {

// The processors this process may run on (its affinity mask where the system has one), at
// least 1.
int usable_processors();
// Of those, the ones not taken by threads that are ready to run now (this one apart), at least 1;
// all of them where the system does not say.
int idle_processors();

}  // namespace platform
