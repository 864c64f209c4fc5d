#pragma once

// An environment variable set for the length of a scope; the programs a test starts inherit it.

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
    Set(value);
  }
  ~EnvironmentScope() { Set(old_ ? old_->c_str() : nullptr); }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  void Set(const char* value) const {
#if defined(_WIN32)
    // The C library's copy and the process's own, which a started program inherits; an empty
    // value removes the variable.
    _putenv_s(name_, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace krw::test
