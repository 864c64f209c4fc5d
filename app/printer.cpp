// One print of the statement to a stream, through the host's print.

#include "printer.h"

#include <memory>

#include "cli.h"
#include "progress.h"

namespace krw::app {
namespace {

// The caller's stream: it opens and closes it.
class GivenStream final : public print::OutputFile {
 public:
  explicit GivenStream(std::FILE* out) : out_(out) {}
  std::FILE* Stream() override { return out_; }
  void Commit() override {}

 private:
  std::FILE* out_;
};

}  // namespace

const FormatRow* FormatNamed(const std::string& name) {
  return print::FormatNamed(name);
}

const FormatRow* FormatOfPath(const std::string& path) {
  return print::FormatOfPath(path);
}

std::string FormatNames() {
  return print::FormatNames();
}

TDateTime IssueDate() {
  return print::IssueDate();
}

int Printer::Print(const std::vector<GivenParameter>& params, std::FILE* out,
                   const std::string& path, PagesProgress pages, void* pages_context,
                   std::vector<std::string>* warnings) const {
  auto* connection = dynamic_cast<HostConnection*>(CurrentConnection());
  if (connection == nullptr) throw Exception("nenhum banco de dados aberto para a impressão");
  print::PrintRequest request;
  request.definition = &definition;
  request.params = params;
  request.format = format;
  request.connection = connection;
  request.library = &library;
  request.output = path;
  request.open_output = [out](const std::string&, bool) {
    return std::make_unique<GivenStream>(out);
  };
  request.locale = &CurrentFormatSettings();
  request.issued = issued;
  request.pdfa = pdfa;
  request.signer = signer;
  request.signed_by = signed_by;
  request.pages = pages;
  request.pages_context = pages_context;
  request.warn = [warnings](const std::string& warning) {
    if (warnings != nullptr) {
      warnings->push_back(warning);
    } else {
      WriteStderrLine("krw: " + OneLine(warning));
    }
  };
  return print::Print(request).sections;
}

std::vector<int64_t> CompaniesOf(HostConnection& connection, const std::string& filter) {
  return print::CompaniesOf(connection, filter);
}

std::string CompanyFileName(int64_t company, const NameTable& names, const FormatRow& format) {
  return print::CompanyFileName(company, names, format);
}

}  // namespace krw::app
