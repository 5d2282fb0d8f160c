// How much memory the engines may plan with. The environment variable SQZ4_FREE_KB makes the
// platform behave as if only that many kilobytes could be allocated; unset, allocations of the
// probed sizes succeed as far as the process's memory allows.
// State: none.
#pragma once

#include <cstddef>

namespace platform {

// True when a block of this many bytes could be allocated now.
bool can_allocate(size_t bytes);

}  // namespace platform
