#pragma once

// A report sink that keeps every host call as its trace line, for tests that run a print inside
// the test program.

#include <string>
#include <vector>

#include "krw/host/sinks.h"
#include "krw/report.h"

namespace krw::test {

class RecordingSink : public ReportSink {
 public:
  void SetValue(std::string_view name, std::string_view value) override {
    std::string line = "{\"call\":\"SetValues\",\"name\":";
    AppendJsonString(line, name);
    line += ",\"value\":";
    AppendJsonString(line, value);
    lines.push_back(line + "}");
  }
  void PrintSection(int section) override {
    lines.push_back("{\"call\":\"RepPrintSection\",\"section\":" + std::to_string(section) + "}");
  }
  void HeaderCreated() override { lines.push_back("{\"call\":\"TkCabecalhoRelatorio.Create\"}"); }
  void HeaderCompany(int company) override {
    lines.push_back("{\"call\":\"Executar\",\"company\":" + std::to_string(company) + "}");
  }
  void HeaderEstab(std::string_view estab) override {
    std::string line = "{\"call\":\"SetCodigoEstab\",\"estab\":";
    AppendJsonString(line, estab);
    lines.push_back(line + "}");
  }
  void EndOfPage(bool flag) override {
    lines.push_back(std::string("{\"call\":\"RepEndOfPage\",\"flag\":") +
                    (flag ? "true" : "false") + "}");
  }

  std::vector<std::string> lines;
};

}  // namespace krw::test
