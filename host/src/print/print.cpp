// One print: the snapshot, the names read in it, the sink of the format, the library's Imprimir.

#include "krw/host/print.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "krw/host/os.h"
#include "krw/host/pdf_signature.h"
#include "krw/host/table_sink.h"
#include "krw/host/trace_sink.h"
#include "krw/report.h"
#include "krw/util.h"
#include "print/print_one.h"

namespace krw::print {
namespace {

// Turns a print request into a committed output. Print fills in what the request leaves out
// (locale, date of issue, connection, report library), then runs PrintOne once or hands over to
// PrintEachCompany, which calls PrintOne per company. PrintOne joins the library to one of three
// sinks through a counter, and that count decides whether a company's file is kept. The lookups by
// name, path and format all walk this table, whose row order also matters: RowOf falls back to
// index 1, the text row.
constexpr FormatRow kFormats[] = {
    {Format::kTrace, "trace", {".jsonl", nullptr}, false},
    {Format::kText, "text", {".txt", nullptr}, false},
    {Format::kPdf, "pdf", {".pdf", nullptr}, true},
    {Format::kHtml, "html", {".html", ".htm"}, false},
    {Format::kXlsx, "xlsx", {".xlsx", nullptr}, true},
    {Format::kCsv, "csv", {".csv", nullptr}, false},
};

// PrintOne asks this after it has dealt with trace, xlsx and csv, so the fall-through stands for
// plain text there.
render::OutputFormat RenderFormatOf(Format format) {
  if (format == Format::kPdf) return render::OutputFormat::kPdf;
  if (format == Format::kHtml) return render::OutputFormat::kHtml;
  return render::OutputFormat::kText;
}

// Passes every call on, counting the sections printed.
struct SectionCounter : ReportSink {
  // The sink behind is borrowed, so it must outlive the counter. A call added to ReportSink needs
  // its own forwarder here, or it stops at the counter.
  explicit SectionCounter(ReportSink* to) : next(to) {}
  void SetValue(std::string_view name, std::string_view value) override {
    next->SetValue(name, value);
  }
  void PrintSection(int section) override {
    // PrintOne returns this count, and zero keeps a company's file of a split from being
    // committed.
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

// "Assinado digitalmente por NAME, CPF 000.000.000-00, em dd/mm/aaaa hh:nn"; a company's
// certificate "..., CNPJ 00.000.000/0000-00, em ...".
std::string SignedBy(const render::SignerIdentity& identity, TDateTime issued) {
  std::string text = "Assinado digitalmente por " + identity.name;
  // The CNPJ wins when the identity carries both numbers; with neither, the text goes from the
  // name straight to the date.
  if (!identity.cnpj.empty()) {
    text += ", CNPJ " + render::FormatCpfCnpj(identity.cnpj);
  } else if (!identity.cpf.empty()) {
    text += ", CPF " + render::FormatCpfCnpj(identity.cpf);
  }
  return text + ", em " + FormatDateTime("dd/mm/yyyy hh:nn", issued);
}

}  // namespace

// The match is exact, case included: "pdf" finds its row, "PDF" gives null.
const FormatRow* FormatNamed(const std::string& name) {
  for (const FormatRow& row : kFormats) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

const FormatRow* FormatOfPath(const std::string& path) {
  // Searching for the separators along with the dot keeps a folder's dot from counting:
  // "out.d/report" stops at the slash and gives null, while "out.d/report.PDF" yields ".PDF",
  // lowered below to ".pdf".
  const std::size_t dot = path.find_last_of("./\\");
  if (dot == std::string::npos || path[dot] != '.') return nullptr;
  std::string extension = path.substr(dot);
  for (char& c : extension) {
    // ASCII letters alone are folded, so the result does not depend on the C locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  for (const FormatRow& row : kFormats) {
    for (const char* each : row.extensions) {
      // The null test comes first because a format with a single extension leaves its second slot
      // null, and a std::string must not be compared with a null pointer.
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

const FormatRow& RowOf(Format format) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) return row;
  }
  return kFormats[1];
}

TDateTime IssueDate() {
  long long seconds = 0;
  if (os::SourceDateEpoch(seconds)) {
    // Seconds become a fraction of a day: 43200 / 86400 = 0.5, noon of 1 January 1970. No time
    // zone is applied here, unlike the local time below.
    return EncodeDate(1970, 1, 1) + static_cast<double>(seconds) / 86400.0;
  }
  return os::LocalNow();
}

std::string NothingToPrint(const std::vector<GivenParameter>& params) {
  std::string companies;
  bool other_filters = false;
  for (const GivenParameter& parameter : params) {
    // Trimmed first, so a filter of blanks counts as not given.
    const std::string value = Trim(parameter.value);
    if (parameter.name == "pCodigoEmpresa") {
      companies = value;
    } else if ((parameter.name == "pCodigoEstab" || parameter.name == "pIndOper" ||
                parameter.name == "pIndUnidImob" || parameter.name == "pNumCadImob") &&
               !value.empty()) {
      other_filters = true;
    }
  }
  std::string message = "aviso: nada a imprimir: nenhuma unidade";
  if (!companies.empty()) {
    // A list or a range takes the plural: "1;5-7" gives "das empresas 1;5-7", "12" gives "da
    // empresa 12".
    const bool several = companies.find_first_of(";-") != std::string::npos;
    message += (several ? " das empresas " : " da empresa ") + companies;
  }
  message +=
      other_filters || companies.empty() ? " no período e nos filtros informados" : " no período";
  return message;
}

// The request and the locale are held by reference, so both must outlive the context. The date of
// issue is fixed once here, which gives the files of a split the same one.
PrintContext::PrintContext(const PrintRequest& given)
    : request(given),
      locale(given.locale != nullptr ? *given.locale : PtBrSettings()),
      issued(given.issued ? *given.issued : IssueDate()) {
  if (request.definition == nullptr || !request.open_output) {
    throw Exception("impressão sem definição ou sem saída");
  }
  signed_by = request.signed_by;
  // A signature text given in the request is kept; the signer's identity is used when there is
  // none.
  if (request.signer != nullptr && signed_by.empty()) {
    signed_by = SignedBy(request.signer->Identity(), issued);
  }
}

void EmitWarnings(const PrintRequest& request, const std::vector<std::string>& found,
                  std::vector<std::string>* to) {
  for (const std::string& warning : found) {
    // A split passes a list per company, so its workers don't call warn themselves;
    // PrintEachCompany reports the lists in company order once the workers are done.
    if (to != nullptr) {
      to->push_back(warning);
    } else if (request.warn) {
      request.warn(warning);
    } else {
      std::fprintf(stderr, "krw: %s\n", warning.c_str());
    }
  }
}

int PrintOne(const PrintContext& context, HostConnection& connection,
             const std::vector<GivenParameter>& params, const std::string& path, bool company_file,
             std::vector<std::string>* warnings) {
  const PrintRequest& request = context.request;
  const CurrentConnectionScope current(&connection);
  // The snapshot comes first: the names of the page headers are read in it, with the rows.
  std::optional<PrintScope> snapshot(std::in_place, &connection);
  const NameTable names = request.format == Format::kTrace ? NameTable() : ReadNames(connection);

  // Opened after the snapshot and the names, so a failure in either leaves no output begun. An
  // exception from here on skips the Commit at the end.
  const std::unique_ptr<OutputFile> output = request.open_output(path, company_file);
  std::FILE* out = output->Stream();
  // One of the three gets created. They are declared after the names and the output because they
  // point into both, and so are destroyed before them.
  std::unique_ptr<TraceSink> trace;
  std::unique_ptr<render::RenderSink> rendered;
  std::unique_ptr<table::TableSink> table;
  if (request.format == Format::kTrace) {
    trace = std::make_unique<TraceSink>(out);
  } else if (request.format == Format::kXlsx || request.format == Format::kCsv) {
    table = table::MakeTableSink(
        request.format == Format::kXlsx ? table::TableFormat::kXlsx : table::TableFormat::kCsv, out,
        *request.definition, &names);
  } else {
    render::RenderOptions options;
    options.format = RenderFormatOf(request.format);
    options.issued = context.issued;
    options.names = &names;
    options.pdfa = request.pdfa;
    options.signer = request.signer;
    options.signed_by = context.signed_by;
    if (!path.empty()) {
      // Spooling goes beside the output: "out/a.pdf" gives "out", and a bare "a.pdf" has no parent
      // and gives ".".
      const std::filesystem::path folder = os::PathFromUtf8(path).parent_path();
      options.spool_folder = folder.empty() ? "." : os::PathToUtf8(folder);
    }
    // Company files may print on several threads at once, so they don't report pages.
    if (!company_file) {
      options.progress = request.pages;
      options.progress_context = request.pages_context;
    }
    rendered = std::make_unique<render::RenderSink>(*request.definition, out, options);
  }
  ReportSink* sink = trace   ? static_cast<ReportSink*>(trace.get())
                     : table ? static_cast<ReportSink*>(table.get())
                             : rendered.get();
  SectionCounter counter(sink);
  const std::unique_ptr<TkrwReport> report = std::make_unique<TkrwReport>(&counter);
  for (const GivenParameter& parameter : params) {
    report->SetUserParam(parameter.name, parameter.value);
  }
  context.library->Imprimir(report.get());
  // Skipped if Imprimir throws; the optional then still ends the scope as it unwinds.
  snapshot->Finish();
  // The rows are all read: the snapshot ends before the document is finished, so that a writer
  // waits no longer than the reading.
  snapshot.reset();
  if (trace) trace->Flush();
  if (table) {
    table->Finish();
    // Asked for after Finish, so that warnings raised while finishing are included.
    EmitWarnings(request, table->Warnings(), warnings);
  }
  if (rendered) {
    rendered->Finish();
    EmitWarnings(request, rendered->Warnings(), warnings);
  }
  // A file of a split that would hold nothing is not written.
  if (counter.sections > 0 || !company_file) output->Commit();
  return counter.sections;
}

PrintResult Print(const PrintRequest& request) {
  PrintContext context(request);
  // The setting belongs to the calling thread, which is why the split sets it again on its
  // workers.
  SetCurrentFormatSettings(context.locale);
  // Owns the connection when the request brings none; the plain pointer below serves both cases.
  std::unique_ptr<HostConnection> own;
  HostConnection* connection = request.connection;
  if (connection == nullptr) {
    own = OpenConnection(request.db);
    connection = own.get();
  }
  // The context points into this optional, so it must stay in place until the print returns.
  std::optional<ReportLibrary> loaded;
  context.library = request.library;
  if (context.library == nullptr) {
    loaded.emplace(request.library_path.empty() ? ReportLibrary::DefaultPath()
                                                : request.library_path);
    context.library = &*loaded;
  }
  // A split reports the paths of its files in the result, a single print its count of sections.
  if (!request.split_folder.empty()) return PrintEachCompany(context, *connection);
  PrintResult result;
  result.sections = PrintOne(context, *connection, request.params, request.output, false, nullptr);
  return result;
}

}  // namespace krw::print
