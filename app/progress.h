#pragma once

#include <cstddef>

namespace krw::app {

// Progress of a long print on a terminal: units walked, then pages written, on one line of
// stderr that is cleared at the end. Does nothing when stderr is not a terminal.
class ProgressDisplay {
 public:
  ProgressDisplay();
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  bool Enabled() const { return enabled_; }
  static void OnRows(void* context, std::size_t done, std::size_t total);
  static void OnPages(void* context, int page, int pages);

 private:
  void Show(const char* what, std::size_t done, std::size_t total);
  bool enabled_;
  bool shown_ = false;
};

}  // namespace krw::app
