// Lets GoogleTest print statuses by their numbers.
#pragma once

#include <ostream>

#include "imaging/base/status.h"

inline std::ostream& operator<<(std::ostream& os, Status s) {
  return os << status_code(s);
}
