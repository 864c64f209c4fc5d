// krw print: one print of the statement library on a host report, from a database, to a trace
// or a rendered statement.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/render.h"
#include "krw/host/report_library.h"
#include "krw/host/sinks.h"
#include "krw/platform.h"
#include "krw/report.h"
#include "output.h"

namespace krw::app {
namespace {

// Parses a sub-command's arguments; returns an exit code when the command is done (help, or bad
// usage), -1 when it is to run.
int ParseCommandLine(CLI::App& app, const std::vector<std::string>& args) {
  // CLI11 takes the arguments in reverse order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    FlushStdout();
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s\n\n%s", app.get_name().c_str(), e.what(), app.help().c_str());
    return kExitUsage;
  }
  return -1;
}

struct PrintOptions {
  std::string db;
  std::string library;
  std::string definition;
  std::string locale;
  std::vector<std::string> params;
  std::string format = "text";
  std::string output;
};

// Parses the command line into `options`; returns an exit code when the command is done (help,
// or bad usage), -1 when the print is to run.
int ParseOptions(const std::vector<std::string>& args, PrintOptions& options) {
  CLI::App app("Prints the statement of presumed-profit revenue and costs of real-estate units.",
               "krw print");
  app.add_option("--db", options.db, "sqlite:PATH, a file path, or postgresql://USER@HOST:PORT/DB")
      ->required();
  app.add_option("--library", options.library, "the statement library (default: beside krw)");
  app.add_option("--definition", options.definition, "the report definition (TOML)");
  app.add_option("--locale", options.locale, "pt_BR or en_US (default: from the environment)");
  app.add_option("--param", options.params, "NAME=VALUE, a report parameter (may repeat)")
      ->allow_extra_args(false);
  app.add_option("--format", options.format, "trace, text, pdf or html (default: text)")
      ->check(CLI::IsMember({"trace", "text", "pdf", "html"}));
  app.add_option("--output", options.output, "the file to write (default: stdout)");
  if (const int done = ParseCommandLine(app, args); done >= 0) return done;
  for (const std::string& param : options.params) {
    if (param.find('=') == std::string::npos || param.front() == '=') {
      std::fprintf(stderr, "krw print: --param takes NAME=VALUE, not '%s'\n", param.c_str());
      return kExitUsage;
    }
  }
  if (!options.locale.empty() && FindFormatSettings(options.locale) == nullptr) {
    std::fprintf(stderr, "krw print: unsupported locale '%s' (pt_BR or en_US)\n",
                 options.locale.c_str());
    return kExitUsage;
  }
  return -1;
}

const FormatSettings& ChooseLocale(const std::string& requested) {
  if (!requested.empty()) return *FindFormatSettings(requested);
  const FormatSettings* from_environment = FindFormatSettings(os::EnvironmentLocale());
  return from_environment != nullptr ? *from_environment : PtBrSettings();
}

// Keeps the host's current connection set for the length of a print.
class CurrentConnectionScope {
 public:
  explicit CurrentConnectionScope(TkSQLConnection* connection) { SetCurrentConnection(connection); }
  ~CurrentConnectionScope() { SetCurrentConnection(nullptr); }
};

// Progress of a long print on a terminal: units walked, then pages written, on one line of
// stderr that is cleared at the end.
class ProgressDisplay {
 public:
  ProgressDisplay() : enabled_(os::StderrIsTerminal()) {
    if (enabled_) SetProgressCallback(&ProgressDisplay::OnRows, this);
  }
  ~ProgressDisplay() {
    if (!enabled_) return;
    SetProgressCallback(nullptr, nullptr);
    if (shown_) std::fprintf(stderr, "\r\x1b[K");
  }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  bool Enabled() const { return enabled_; }
  static void OnRows(void* context, std::size_t done, std::size_t total) {
    static_cast<ProgressDisplay*>(context)->Show("unidades", done, total);
  }
  static void OnPages(void* context, int page, int pages) {
    if (page % 100 != 0 && page != pages) return;
    static_cast<ProgressDisplay*>(context)->Show("páginas", static_cast<std::size_t>(page),
                                                 static_cast<std::size_t>(pages));
  }

 private:
  void Show(const char* what, std::size_t done, std::size_t total) {
    std::fprintf(stderr, "\rkrw: %s %zu de %zu\x1b[K", what, done, total);
    std::fflush(stderr);
    shown_ = true;
  }
  bool enabled_;
  bool shown_ = false;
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

// The definition named on the command line, or the one shipped beside the program.
render::Definition LoadDefinitionOrDefault(const std::string& path) {
  return render::LoadDefinition(path.empty() ? render::DefaultDefinitionPath() : path);
}

render::OutputFormat FormatOf(const std::string& name) {
  if (name == "pdf") return render::OutputFormat::kPdf;
  if (name == "html") return render::OutputFormat::kHtml;
  return render::OutputFormat::kText;
}

}  // namespace

int PrintCommand(const std::vector<std::string>& args) {
  PrintOptions options;
  if (const int done = ParseOptions(args, options); done >= 0) return done;
  SetCurrentFormatSettings(ChooseLocale(options.locale));

  // A bad definition is reported before the database is touched.
  std::optional<render::Definition> definition;
  if (options.format != "trace") {
    definition = LoadDefinitionOrDefault(options.definition);
  }

  std::unique_ptr<TkSQLConnection> connection = OpenConnection(options.db);
  const CurrentConnectionScope connection_scope(connection.get());
  const std::string library_path =
      options.library.empty() ? ReportLibrary::DefaultPath() : options.library;
  const ReportLibrary library(library_path);

  PrintOutput output(options.output,
                     {{"o banco de dados", SqlitePathOf(options.db)},
                      {"a definição", definition ? definition->path : options.definition},
                      {"a biblioteca", library_path}});
  ProgressDisplay progress;
  std::unique_ptr<TraceSink> trace;
  std::unique_ptr<render::RenderSink> rendered;
  ReportSink* sink = nullptr;
  if (options.format == "trace") {
    trace = std::make_unique<TraceSink>(output.Stream());
    sink = trace.get();
  } else {
    render::RenderOptions render_options;
    render_options.format = FormatOf(options.format);
    render_options.issued = IssueDate();
    render_options.connection = connection.get();
    if (!options.output.empty()) {
      const std::filesystem::path folder = std::filesystem::path(options.output).parent_path();
      render_options.spool_folder = folder.empty() ? "." : folder.string();
    }
    if (progress.Enabled()) {
      render_options.progress = &ProgressDisplay::OnPages;
      render_options.progress_context = &progress;
    }
    rendered = std::make_unique<render::RenderSink>(std::move(*definition), output.Stream(),
                                                    render_options);
    sink = rendered.get();
  }

  const std::unique_ptr<TkrwReport> report = std::make_unique<TkrwReport>(sink);
  for (const std::string& param : options.params) {
    const std::size_t equals = param.find('=');
    report->SetUserParam(param.substr(0, equals), param.substr(equals + 1));
  }
  library.Imprimir(report.get());
  if (trace) trace->Flush();
  if (rendered) rendered->Finish();
  output.Commit();
  return kExitOk;
}

int DescribeCommand(const std::vector<std::string>& args) {
  std::string definition_path;
  CLI::App app("Lists the user parameters of a report definition, with captions and defaults.",
               "krw describe");
  app.add_option("--definition", definition_path, "the report definition (TOML)");
  if (const int done = ParseCommandLine(app, args); done >= 0) return done;
  const render::Definition definition = LoadDefinitionOrDefault(definition_path);

  std::string out = definition.title.empty() ? std::string() : definition.title + "\n";
  out += "definição: " + definition.path + "\n\nparâmetros:\n";
  std::size_t width = 0;
  for (const render::UserParameter& parameter : definition.parameters) {
    width = std::max(width, parameter.name.size());
  }
  for (const render::UserParameter& parameter : definition.parameters) {
    out += "  " + parameter.name + std::string(width + 2 - parameter.name.size(), ' ') +
           parameter.caption;
    out += parameter.default_value.empty() ? std::string(" (padrão: vazio)")
                                           : " (padrão: " + parameter.default_value + ")";
    out += "\n";
  }
  if (definition.parameters.empty()) out += "  (nenhum)\n";
  out += "\nseções:";
  for (const auto& [number, band] : definition.sections) out += " " + std::to_string(number);
  out += "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  FlushStdout();
  return kExitOk;
}

}  // namespace krw::app
