// krw print: one print of the statement library on a host report, from a database, to a trace
// or a rendered statement.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/parameters.h"
#include "krw/host/render_sink.h"
#include "krw/host/report_library.h"
#include "krw/host/trace_sink.h"
#include "krw/platform.h"
#include "krw/report.h"
#include "output.h"
#include "parameter_help.h"
#include "progress.h"

namespace krw::app {
namespace {

enum class Format { kTrace, kText, kPdf, kHtml };

struct FormatRow {
  Format format;
  const char* name;
  std::array<const char*, 2> extensions;
  bool binary;  // not for a terminal
};

constexpr FormatRow kFormats[] = {
    {Format::kTrace, "trace", {".jsonl", nullptr}, false},
    {Format::kText, "text", {".txt", nullptr}, false},
    {Format::kPdf, "pdf", {".pdf", nullptr}, true},
    {Format::kHtml, "html", {".html", ".htm"}, false},
};

const FormatRow* FormatNamed(const std::string& name) {
  for (const FormatRow& row : kFormats) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// The format a file name asks for by its extension (case ignored), or null.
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

// Keeps the host's current connection set for the length of a print.
class CurrentConnectionScope {
 public:
  explicit CurrentConnectionScope(TkSQLConnection* connection) { SetCurrentConnection(connection); }
  ~CurrentConnectionScope() { SetCurrentConnection(nullptr); }
  CurrentConnectionScope(const CurrentConnectionScope&) = delete;
  CurrentConnectionScope& operator=(const CurrentConnectionScope&) = delete;
};

// The date of issue: SOURCE_DATE_EPOCH (seconds since 1970, UTC) when set, for reproducible
// output; otherwise now.
TDateTime IssueDate() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (end != nullptr && *end == '\0' && seconds >= 0) {
      return EncodeDate(1970, 1, 1) + static_cast<double>(seconds) / 86400.0;
    }
  }
  return os::LocalNow();
}

render::OutputFormat RenderFormatOf(Format format) {
  if (format == Format::kPdf) return render::OutputFormat::kPdf;
  if (format == Format::kHtml) return render::OutputFormat::kHtml;
  return render::OutputFormat::kText;
}

class PrintCommand : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Imprime o demonstrativo de receitas e custos de unidades imobiliárias a partir "
        "do banco de dados.");
    app.add_option("--db", db_, "sqlite:ARQUIVO, um caminho de arquivo ou postgresql://...")
        ->type_name("URL")
        ->required();
    app.add_option("--param", params_, "um parâmetro do relatório (pode repetir; abaixo)")
        ->type_name("NOME=VALOR")
        ->allow_extra_args(false);
    app.add_option("--format", format_,
                   "trace, text, pdf ou html (padrão: pela extensão de --output, senão text)")
        ->type_name("FORMATO");
    app.add_option("--output", output_, "o arquivo a gravar; - ou ausente: a saída padrão")
        ->type_name("ARQUIVO");
    app.add_option("--locale", locale_, "pt_BR (o padrão, qualquer que seja o ambiente) ou en_US")
        ->type_name("NOME");
    app.add_option("--definition", definition_,
                   "a definição do relatório (TOML; padrão: a que acompanha o programa)")
        ->type_name("ARQUIVO");
    app.add_option("--library", library_,
                   "a biblioteca do relatório (padrão: a que acompanha o programa)")
        ->type_name("ARQUIVO");
  }

  std::string MoreHelp(const std::vector<std::string>& args) const override {
    return ParametersHelp(DefinitionNamedIn(args)) +
           "\nexemplo:\n"
           "  krw print --db sqlite:out/demo.db --param pDataInicial=01/01/2024 \\\n"
           "      --param pDataFinal=31/12/2024 --output demonstrativo.pdf\n";
  }

  int Run() override {
    const std::vector<GivenParameter> given = GivenParameters();
    const FormatSettings& locale = ChosenLocale();
    if (output_ == "-") output_.clear();
    const FormatRow& format = ChosenFormat();
    if (format.binary && output_.empty() && os::StdoutIsTerminal()) {
      throw UsageError(std::string("a saída ") + format.name +
                       " é binária e não vai para o terminal: use --output ARQUIVO" +
                       format.extensions[0] + " ou redirecione a saída");
    }
    SetCurrentFormatSettings(locale);

    // The definition declares the parameters: it is read, and what the person typed checked,
    // before the database is touched.
    render::Definition definition =
        render::LoadDefinition(definition_.empty() ? render::DefaultDefinitionPath() : definition_);
    const std::vector<GivenParameter> taken = TakeParameters(definition.parameters, given, locale);

    const std::unique_ptr<HostConnection> connection = OpenConnection(db_);
    const CurrentConnectionScope connection_scope(connection.get());
    const std::string library_path = library_.empty() ? ReportLibrary::DefaultPath() : library_;
    const ReportLibrary library(library_path);

    // Text is written once the page count is known, at the end of the print: it may go
    // straight to stdout, where a failed print has written nothing yet. A trace is written as
    // the print runs, and binary documents are whole or nothing: those go through a file.
    const bool direct_stdout = format.format == Format::kText;
    PrintOutput output(output_,
                       {{"o banco de dados", SqlitePathOf(db_)},
                        {"a definição", definition.path},
                        {"a biblioteca", library_path},
                        {"o programa", os::ExecutablePath()}},
                       direct_stdout);
    ProgressDisplay progress;
    std::unique_ptr<TraceSink> trace;
    std::unique_ptr<render::RenderSink> rendered;
    NameTable names;
    ReportSink* sink = nullptr;
    if (format.format == Format::kTrace) {
      trace = std::make_unique<TraceSink>(output.Stream());
      sink = trace.get();
    } else {
      render::RenderOptions render_options;
      render_options.format = RenderFormatOf(format.format);
      render_options.issued = IssueDate();
      names = ReadNames(*connection);
      render_options.names = &names;
      if (progress.Enabled()) {
        render_options.progress = &ProgressDisplay::OnPages;
        render_options.progress_context = &progress;
      }
      rendered = std::make_unique<render::RenderSink>(std::move(definition), output.Stream(),
                                                      render_options);
      sink = rendered.get();
    }

    const std::unique_ptr<TkrwReport> report = std::make_unique<TkrwReport>(sink);
    for (const GivenParameter& parameter : taken) {
      report->SetUserParam(parameter.name, parameter.value);
    }
    library.Imprimir(report.get());
    if (trace) trace->Flush();
    if (rendered) rendered->Finish();
    output.Commit();
    return kExitOk;
  }

 private:
  std::vector<GivenParameter> GivenParameters() const {
    std::vector<GivenParameter> given;
    for (const std::string& param : params_) {
      const std::size_t equals = param.find('=');
      if (equals == std::string::npos || equals == 0) {
        throw UsageError("--param espera NOME=VALOR, não '" + param + "'");
      }
      given.push_back({param.substr(0, equals), param.substr(equals + 1)});
    }
    return given;
  }

  const FormatSettings& ChosenLocale() const {
    if (locale_.empty()) return PtBrSettings();
    const FormatSettings* settings = FindFormatSettings(locale_);
    if (settings == nullptr) {
      throw UsageError("locale não suportado '" + locale_ + "' (pt_BR ou en_US)");
    }
    return *settings;
  }

  const FormatRow& ChosenFormat() const {
    if (!format_.empty()) {
      const FormatRow* row = FormatNamed(format_);
      if (row == nullptr) {
        throw UsageError("formato desconhecido '" + format_ + "' (" + FormatNames() + ")");
      }
      return *row;
    }
    const FormatRow* by_extension = output_.empty() ? nullptr : FormatOfPath(output_);
    return by_extension != nullptr ? *by_extension : *FormatNamed("text");
  }

  std::string db_;
  std::string library_;
  std::string definition_;
  std::string locale_;
  std::vector<std::string> params_;
  std::string format_;
  std::string output_;
};

}  // namespace

std::unique_ptr<Command> MakePrintCommand() {
  return std::make_unique<PrintCommand>();
}

}  // namespace krw::app
