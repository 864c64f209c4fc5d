// One print of the statement to a stream, in any of the program's formats.

#include "printer.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "cli.h"
#include "krw/host/os.h"
#include "krw/host/pdf_signature.h"
#include "krw/host/printable.h"
#include "krw/host/table_sink.h"
#include "krw/host/trace_sink.h"
#include "krw/report.h"
#include "krw/util.h"

namespace krw::app {
namespace {

constexpr FormatRow kFormats[] = {
    {Format::kTrace, "trace", {".jsonl", nullptr}, false},
    {Format::kText, "text", {".txt", nullptr}, false},
    {Format::kPdf, "pdf", {".pdf", nullptr}, true},
    {Format::kHtml, "html", {".html", ".htm"}, false},
    {Format::kXlsx, "xlsx", {".xlsx", nullptr}, true},
    {Format::kCsv, "csv", {".csv", nullptr}, false},
};

render::OutputFormat RenderFormatOf(Format format) {
  if (format == Format::kPdf) return render::OutputFormat::kPdf;
  if (format == Format::kHtml) return render::OutputFormat::kHtml;
  return render::OutputFormat::kText;
}

// Passes every call on, counting the sections printed.
struct SectionCounter : ReportSink {
  explicit SectionCounter(ReportSink* to) : next(to) {}
  void SetValue(std::string_view name, std::string_view value) override {
    next->SetValue(name, value);
  }
  void PrintSection(int section) override {
    ++sections;
    next->PrintSection(section);
  }
  void HeaderCreated() override { next->HeaderCreated(); }
  void HeaderCompany(int company) override { next->HeaderCompany(company); }
  void HeaderEstab(std::string_view estab) override { next->HeaderEstab(estab); }
  void EndOfPage(bool flag) override { next->EndOfPage(flag); }
  Note NoteBefore(int section) const override { return next->NoteBefore(section); }
  void UnitShown(int64_t unit) override { next->UnitShown(unit); }
  void LineMonth(double month) override { next->LineMonth(month); }
  ReportSink* next;
  int sections = 0;
};

}  // namespace

const FormatRow* FormatNamed(const std::string& name) {
  for (const FormatRow& row : kFormats) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

const FormatRow* FormatOfPath(const std::string& path) {
  const std::size_t dot = path.find_last_of("./\\");
  if (dot == std::string::npos || path[dot] != '.') return nullptr;
  std::string extension = path.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  for (const FormatRow& row : kFormats) {
    for (const char* each : row.extensions) {
      if (each != nullptr && extension == each) return &row;
    }
  }
  return nullptr;
}

std::string FormatNames() {
  std::string names;
  for (const FormatRow& row : kFormats)
    names += (names.empty() ? "" : ", ") + std::string(row.name);
  return names;
}

TDateTime IssueDate() {
  long long seconds = 0;
  if (os::SourceDateEpoch(seconds)) {
    return EncodeDate(1970, 1, 1) + static_cast<double>(seconds) / 86400.0;
  }
  return os::LocalNow();
}

int Printer::Print(const std::vector<GivenParameter>& params, std::FILE* out,
                   const std::string& path, PagesProgress pages, void* pages_context,
                   std::vector<std::string>* warnings) const {
  std::unique_ptr<TraceSink> trace;
  std::unique_ptr<render::RenderSink> rendered;
  std::unique_ptr<table::TableSink> table;
  if (format == Format::kTrace) {
    trace = std::make_unique<TraceSink>(out);
  } else if (format == Format::kXlsx || format == Format::kCsv) {
    table = table::MakeTableSink(
        format == Format::kXlsx ? table::TableFormat::kXlsx : table::TableFormat::kCsv, out,
        definition, &names);
  } else {
    render::RenderOptions options;
    options.format = RenderFormatOf(format);
    options.issued = issued;
    options.names = &names;
    options.pdfa = pdfa;
    options.signer = signer;
    options.signed_by = signed_by;
    if (!path.empty()) {
      const std::filesystem::path folder = os::PathFromUtf8(path).parent_path();
      options.spool_folder = folder.empty() ? "." : os::PathToUtf8(folder);
    }
    options.progress = pages;
    options.progress_context = pages_context;
    rendered = std::make_unique<render::RenderSink>(definition, out, options);
  }
  ReportSink* sink = trace   ? static_cast<ReportSink*>(trace.get())
                     : table ? static_cast<ReportSink*>(table.get())
                             : rendered.get();
  SectionCounter counter(sink);
  const std::unique_ptr<TkrwReport> report = std::make_unique<TkrwReport>(&counter);
  for (const GivenParameter& parameter : params) {
    report->SetUserParam(parameter.name, parameter.value);
  }
  library.Imprimir(report.get());
  if (trace) trace->Flush();
  std::vector<std::string> found;
  if (table) {
    table->Finish();
    found = table->Warnings();
  }
  if (rendered) {
    rendered->Finish();
    found = rendered->Warnings();
  }
  for (const std::string& warning : found) {
    if (warnings != nullptr) {
      warnings->push_back(warning);
    } else {
      std::fprintf(stderr, "krw: %s\n", OneLine(warning).c_str());
    }
  }
  return counter.sections;
}

// The companies of the unit register that the company filter selects, in code order.
std::vector<int64_t> CompaniesOf(HostConnection& connection, const std::string& filter) {
  std::string sql = "SELECT DISTINCT CODIGOEMPRESA FROM EFDUNIDIMOBILIARIA";
  if (!filter.empty()) {
    sql += " WHERE " +
           FilterInterval({"CODIGOEMPRESA"}, filter, {TkpqTypeInclusionExV::tieInteger}, true, 1)
               .substr(5);
  }
  sql += " ORDER BY CODIGOEMPRESA";
  std::unique_ptr<TDataSet> rows =
      ExecutarSQL(sql, nullptr, false, true, -1, "", &connection, true);
  std::vector<int64_t> companies;
  for (rows->First(); !rows->Eof(); rows->Next()) companies.push_back(rows->Fields(0)->AsInteger());
  return companies;
}

// "<code>-<name>.<ext>", at most kMaxFileNameBytes.
std::string CompanyFileName(int64_t company, const NameTable& names, const FormatRow& format) {
  constexpr std::size_t kMaxFileNameBytes = 100;
  std::string name = std::to_string(company);
  const std::string extension = format.extensions[0];
  const PartyName* party = names.Company(company);
  if (party != nullptr && !party->name.empty()) {
    name += '-';
    // No control, bidirectional control or broken sequence of the database's name reaches
    // the file name (nor the listing, which shows the names as written).
    for (const char c : text::PrintableLine(party->name)) {
      const auto byte = static_cast<unsigned char>(c);
      const bool plain = byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z') || c == '-' || c == '.';
      name += plain ? c : '_';
    }
    const std::size_t room = kMaxFileNameBytes - extension.size();
    if (name.size() > room) {
      std::size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      name.resize(cut);
    }
    while (name.back() == '.' || name.back() == '_' || name.back() == '-') name.pop_back();
  }
  return name + extension;
}

}  // namespace krw::app
