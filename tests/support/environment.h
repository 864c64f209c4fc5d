#pragma once

// An environment variable set for the length of a scope (POSIX suites only).

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace krw::test {

// Sets `name` to `value` (unsets it when `value` is null), and puts back what was there.
class EnvironmentScope {
 public:
  EnvironmentScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvironmentScope() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace krw::test
