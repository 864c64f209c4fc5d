#include "progress.h"

#include <cstdio>

#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw::app {

void StatusLine::Show(const std::string& text) {
  const std::size_t width = CodePointCount(text);
  std::string line = "\r" + text;
  if (os::StderrTakesEscapes()) {
    line += "\x1b[K";
  } else if (width < width_) {
    line.append(width_ - width, ' ');
  }
  os::WriteText(stderr, line);
  std::fflush(stderr);
  shown_ = true;
  width_ = width;
}

void StatusLine::Clear() {
  if (!shown_) return;
  os::WriteText(stderr, os::StderrTakesEscapes()
                            ? std::string("\r\x1b[K")
                            : "\r" + std::string(width_, ' ') + "\r");
  std::fflush(stderr);
  shown_ = false;
  width_ = 0;
}

void WriteStderrLine(const std::string& line) {
  os::WriteText(stderr, line + "\n");
  std::fflush(stderr);
}

ProgressDisplay::ProgressDisplay() : enabled_(os::StderrIsTerminal()) {
  if (enabled_) SetProgressCallback(&ProgressDisplay::OnRows, this);
}

ProgressDisplay::~ProgressDisplay() {
  if (!enabled_) return;
  SetProgressCallback(nullptr, nullptr);
  line_.Clear();
}

void ProgressDisplay::OnRows(void* context, std::size_t done, std::size_t total) {
  static_cast<ProgressDisplay*>(context)->Show("unidades", done, total);
}

void ProgressDisplay::OnPages(void* context, int page, int pages) {
  if (page % 100 != 0 && page != pages) return;
  static_cast<ProgressDisplay*>(context)->Show("páginas", static_cast<std::size_t>(page),
                                               static_cast<std::size_t>(pages));
}

void ProgressDisplay::Show(const char* what, std::size_t done, std::size_t total) {
  line_.Show("krw: " + std::string(what) + " " + std::to_string(done) + " de " +
             std::to_string(total));
}

}  // namespace krw::app
