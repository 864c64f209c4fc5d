#pragma once

// An environment variable set for the length of a scope.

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
    Set(name, value);
  }
  ~EnvironmentScope() { Set(name_, old_ ? old_->c_str() : nullptr); }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  static void Set(const char* name, const char* value) {
#if defined(_WIN32)
    // An empty value removes the variable there.
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace krw::test
