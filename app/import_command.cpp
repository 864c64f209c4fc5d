// krw import: EFD-Contribuições files into the host's database, one summary line per file.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "krw/host/import.h"
#include "krw/host/os.h"
#include "progress.h"

namespace krw::app {
namespace {

// Files and lines on one line of stderr, cleared at the end; only on a terminal.
class ImportProgressDisplay {
 public:
  ImportProgressDisplay() : enabled_(os::StderrIsTerminal()) {}
  ~ImportProgressDisplay() { line_.Clear(); }
  ImportProgressDisplay(const ImportProgressDisplay&) = delete;
  ImportProgressDisplay& operator=(const ImportProgressDisplay&) = delete;

  ImportProgress Callback() const { return enabled_ ? &ImportProgressDisplay::Show : nullptr; }

  // A warning of the checks, on a line of its own (the progress line, if shown, is cleared).
  static void Warn(void* context, const std::string& line) {
    static_cast<ImportProgressDisplay*>(context)->line_.Clear();
    WriteStderrLine(line);
  }

 private:
  static void Show(void* context, const std::string& file, std::size_t index, std::size_t files,
                   std::size_t line, std::size_t lines) {
    static_cast<ImportProgressDisplay*>(context)->line_.Show(
        "krw: arquivo " + std::to_string(index) + " de " + std::to_string(files) + ", " + file +
        ": linha " + std::to_string(line) + " de " + std::to_string(lines));
  }
  bool enabled_;
  StatusLine line_;
};

class ImportCommand : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Importa os registros imobiliários (F200, F205, F210) de arquivos da EFD-Contribuições "
        "para o banco de dados, numa única transação.");
    app.add_option("--db", db_,
                   "sqlite:ARQUIVO ou um caminho (criado quando não existe), ou postgresql://...")
        ->type_name("URL")
        ->required();
    app.add_flag("--replace", options_.replace,
                 "deixa um original substituir o mês que veio de uma retificadora");
    app.add_flag("--strict", options_.strict,
                 "trata como erro qualquer aviso da conferência (nada é importado)");
    app.add_option("files", files_, "os arquivos da EFD-Contribuições, na ordem de importação")
        ->type_name("ARQUIVO...")
        ->required();
  }

  std::string MoreHelp(const std::vector<std::string>&) const override {
    return "\nOs arquivos entram por empresa e mês, o original de um mês antes das retificadoras, "
           "qualquer que seja a ordem dada. Cada arquivo fica no livro de escriturações (krw "
           "returns).\n\nexemplo:\n  krw import --db sqlite:empresa.db efd/*.txt\n";
  }

  int Run() override {
    std::vector<ImportFileSummary> summaries;
    {
      ImportProgressDisplay progress;
      ImportOptions options = options_;
      options.progress = progress.Callback();
      options.warnings = &ImportProgressDisplay::Warn;
      options.context = &progress;
      // cmd and PowerShell leave "efd\\*.txt" to the program.
      summaries = ImportEfdFiles(db_, os::ExpandFileWildcards(files_), options);
    }
    std::string out;
    for (const ImportFileSummary& summary : summaries) out += ImportSummaryLine(summary) + "\n";
    WriteStdout(out);
    return kExitOk;
  }

 private:
  std::string db_;
  std::vector<std::string> files_;
  ImportOptions options_;
};

}  // namespace

std::unique_ptr<Command> MakeImportCommand() {
  return std::make_unique<ImportCommand>();
}

}  // namespace krw::app
