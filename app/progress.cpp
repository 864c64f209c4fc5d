#include "progress.h"

#include <cstdio>

#include "krw/host/connection.h"
#include "krw/host/os.h"

namespace krw::app {

ProgressDisplay::ProgressDisplay() : enabled_(os::StderrIsTerminal()) {
  if (enabled_) SetProgressCallback(&ProgressDisplay::OnRows, this);
}

ProgressDisplay::~ProgressDisplay() {
  if (!enabled_) return;
  SetProgressCallback(nullptr, nullptr);
  if (shown_) std::fprintf(stderr, "\r\x1b[K");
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
  std::fprintf(stderr, "\rkrw: %s %zu de %zu\x1b[K", what, done, total);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace krw::app
