// An environment variable set (or unset, for nullptr) for one scope, and as it was afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      EXPECT_EQ(setenv(name, value, 1), 0);
    else
      EXPECT_EQ(unsetenv(name), 0);
  }
  ~ScopedEnv() {
    if (old_)
      EXPECT_EQ(setenv(name_, old_->c_str(), 1), 0);
    else
      EXPECT_EQ(unsetenv(name_), 0);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};
