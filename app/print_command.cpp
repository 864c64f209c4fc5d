// krw print: one print of the statement library on a host report, from a database, to a trace
// or a rendered statement.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/report_library.h"
#include "krw/host/sinks.h"
#include "krw/platform.h"
#include "krw/report.h"
#include "output.h"

namespace krw::app {
namespace {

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
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "krw print: %s\n\n%s", e.what(), app.help().c_str());
    return kExitUsage;
  }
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

}  // namespace

int PrintCommand(const std::vector<std::string>& args) {
  PrintOptions options;
  if (const int done = ParseOptions(args, options); done >= 0) return done;
  SetCurrentFormatSettings(ChooseLocale(options.locale));

  std::unique_ptr<TkSQLConnection> connection = OpenConnection(options.db);
  const CurrentConnectionScope connection_scope(connection.get());
  const ReportLibrary library(options.library.empty() ? ReportLibrary::DefaultPath()
                                                      : options.library);

  PrintOutput output(options.output);
  std::unique_ptr<TraceSink> trace;
  ReportSink* sink = nullptr;
  if (options.format == "trace") {
    trace = std::make_unique<TraceSink>(output.Stream());
    sink = trace.get();
  } else {
    throw Exception("o formato '" + options.format + "' ainda não está disponível");
  }

  const std::unique_ptr<TkrwReport> report = std::make_unique<TkrwReport>(sink);
  for (const std::string& param : options.params) {
    const std::size_t equals = param.find('=');
    report->SetUserParam(param.substr(0, equals), param.substr(equals + 1));
  }
  library.Imprimir(report.get());
  if (trace) trace->Flush();
  output.Commit();
  return kExitOk;
}

int DescribeCommand(const std::vector<std::string>&) {
  throw Exception("describe ainda não está disponível");
}

}  // namespace krw::app
