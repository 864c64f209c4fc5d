#pragma once

// A report sink that keeps every host call as its trace line, for tests that run a print inside
// the test program. The lines are the trace sink's own, written to a temporary file.

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "krw/host/os.h"
#include "krw/host/trace_sink.h"
#include "krw/report.h"

namespace krw::test {

class RecordingSink : public ReportSink {
 public:
  // The user's temporary folder, a name of its own: std::tmpfile writes in the drive's root on
  // Windows, where test programs running side by side meet.
  RecordingSink()
      : file_(os::OpenTemporaryFile(std::string()), &std::fclose), trace_(Opened(file_.get())) {}
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  void SetValue(std::string_view name, std::string_view value) override {
    trace_.SetValue(name, value);
  }
  void PrintSection(int section) override { trace_.PrintSection(section); }
  void HeaderCreated() override { trace_.HeaderCreated(); }
  void HeaderCompany(int company) override { trace_.HeaderCompany(company); }
  void HeaderEstab(std::string_view estab) override { trace_.HeaderEstab(estab); }
  void EndOfPage(bool flag) override { trace_.EndOfPage(flag); }

  // The trace lines written so far, without their line ends.
  std::vector<std::string> Lines() {
    trace_.Flush();
    std::rewind(file_.get());
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(file_.get())) != EOF;) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    std::fseek(file_.get(), 0, SEEK_END);
    return lines;
  }

 private:
  static std::FILE* Opened(std::FILE* file) {
    if (file == nullptr) throw std::runtime_error("cannot create a temporary file");
    return file;
  }
  // Declared first, so that the file is closed after the trace sink has written its rest.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
  TraceSink trace_;
};

}  // namespace krw::test
