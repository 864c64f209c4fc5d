#pragma once

// The report sinks the program offers: the trace (JSON Lines, one object per host call).

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "krw/export.h"
#include "krw/report.h"

namespace krw {

// A buffered writer on a C stream; it does not own the stream.
class KRW_HOST_API OutputBuffer {
 public:
  explicit OutputBuffer(std::FILE* out, std::size_t capacity = 1 << 16);
  ~OutputBuffer();
  void Write(std::string_view text) {
    if (buffer_.size() + text.size() > capacity_) FlushBuffer();
    buffer_.append(text);
  }
  void Put(char c) {
    if (buffer_.size() + 1 > capacity_) FlushBuffer();
    buffer_.push_back(c);
  }
  // Writes what is buffered; raises Exception when the stream reports an error.
  void Flush();
  std::string& Raw() noexcept { return buffer_; }
  void MaybeFlush() {
    if (buffer_.size() >= capacity_) FlushBuffer();
  }

 private:
  void FlushBuffer();
  std::FILE* out_;
  std::size_t capacity_;
  std::string buffer_;
};

// Appends `text` to `out` as a JSON string literal: quotes, backslash and control characters
// escaped, other characters (UTF-8) written as themselves; an invalid UTF-8 byte becomes U+FFFD.
KRW_HOST_API void AppendJsonString(std::string& out, std::string_view text);

// Writes every host call as one compact JSON object per line:
//   {"call":"SetValues","name":NAME,"value":TEXT}
//   {"call":"RepPrintSection","section":N}
//   {"call":"TkCabecalhoRelatorio.Create"}
//   {"call":"Executar","company":N}
//   {"call":"SetCodigoEstab","estab":TEXT}
//   {"call":"RepEndOfPage","flag":true}
class KRW_HOST_API TraceSink : public ReportSink {
 public:
  explicit TraceSink(std::FILE* out);
  ~TraceSink() override;
  void SetValue(std::string_view name, std::string_view value) override;
  void PrintSection(int section) override;
  void HeaderCreated() override;
  void HeaderCompany(int company) override;
  void HeaderEstab(std::string_view estab) override;
  void EndOfPage(bool flag) override;
  void Flush() { out_.Flush(); }

 private:
  OutputBuffer out_;
};

}  // namespace krw
