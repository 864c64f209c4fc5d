#pragma once

#include <cstddef>
#include <string>

namespace krw::app {

// One line of stderr that a long task rewrites in place. Where the terminal takes escapes the
// rest of a longer previous text is erased with ESC [ K; where it does not (an old Windows
// console) it is covered with blanks. Text goes through os::WriteText, so a Windows console shows
// it as written.
class StatusLine {
 public:
  void Show(const std::string& text);
  // Takes the line away, when one is shown.
  void Clear();
  bool Shown() const { return shown_; }

 private:
  bool shown_ = false;
  std::size_t width_ = 0;  // characters of the text shown
};

// One line (its "\n" added) on stderr, through os::WriteText.
void WriteStderrLine(const std::string& line);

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
  StatusLine line_;
};

}  // namespace krw::app
