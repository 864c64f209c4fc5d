#include "version.h"

#include <memory>

#include "krw/host/report_library.h"
#include "krw/report.h"

namespace krw::app {

std::string VersionText() {
  std::string text = "krw " KRW_VERSION "\n";
  const std::string path = ReportLibrary::DefaultPath();
  try {
    const ReportLibrary library(path);
    // The version is a virtual of the report class: ask an instance that never prints.
    TkrwReport report(nullptr);
    const std::unique_ptr<TkrwBaseDll> instance = library.ClassDll()->Create(&report);
    text += "biblioteca do relatório: " + instance->Versao() + " (" + path + ")\n";
  } catch (const std::exception& e) {
    text += "biblioteca do relatório: não carregada (" + std::string(e.what()) + ")\n";
  }
  return text;
}

}  // namespace krw::app
