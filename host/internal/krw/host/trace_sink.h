#pragma once

// The trace sink: every host call of a print as one line of JSON (JSON Lines).

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "krw/export.h"
#include "krw/host/output_buffer.h"
#include "krw/report.h"

namespace krw {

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
