// krw import: EFD-Contribuições files into the host's database, one summary line per file.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "krw/host/import.h"
#include "krw/host/os.h"
#include "output.h"

namespace krw::app {
namespace {

// Files and lines on one line of stderr, cleared at the end; only on a terminal.
class ImportProgressDisplay {
 public:
  ImportProgressDisplay() : enabled_(os::StderrIsTerminal()) {}
  ~ImportProgressDisplay() {
    if (shown_) std::fprintf(stderr, "\r\x1b[K");
  }
  ImportProgressDisplay(const ImportProgressDisplay&) = delete;
  ImportProgressDisplay& operator=(const ImportProgressDisplay&) = delete;

  ImportProgress Callback() const { return enabled_ ? &ImportProgressDisplay::Show : nullptr; }

 private:
  static void Show(void* context, const std::string& file, std::size_t index, std::size_t files,
                   std::size_t line, std::size_t lines) {
    auto* self = static_cast<ImportProgressDisplay*>(context);
    std::fprintf(stderr, "\rkrw: arquivo %zu de %zu, %s: linha %zu de %zu\x1b[K", index, files,
                 file.c_str(), line, lines);
    std::fflush(stderr);
    self->shown_ = true;
  }
  bool enabled_;
  bool shown_ = false;
};

}  // namespace

int ImportCommand(const std::vector<std::string>& args) {
  std::string db;
  std::vector<std::string> files;
  CLI::App app("Imports the real-estate records (F200, F205, F210) of EFD-Contribuições files.",
               "krw import");
  app.add_option("--db", db, "sqlite:PATH, a file path (created when missing), or postgresql://...")
      ->required();
  app.add_option("files", files, "the EFD-Contribuições files, in the order to import")->required();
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

  std::vector<ImportFileSummary> summaries;
  {
    ImportProgressDisplay progress;
    summaries = ImportEfdFiles(db, files, progress.Callback(), &progress);
  }
  std::string out;
  for (const ImportFileSummary& summary : summaries) out += ImportSummaryLine(summary) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  FlushStdout();
  return kExitOk;
}

}  // namespace krw::app
