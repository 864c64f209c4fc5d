// krw describe: what a report definition declares, for a person about to print with it.

#include <CLI/CLI.hpp>
#include <string>

#include "commands.h"
#include "parameter_help.h"

namespace krw::app {
namespace {

class DescribeCommand : public Command {
 public:
  void Define(CLI::App& app) override {
    app.description(
        "Lista os parâmetros do relatório, com legendas, tipos e padrões, e as seções que a "
        "definição imprime.");
    app.add_option("--definition", definition_path_,
                   "a definição do relatório (TOML; padrão: a que acompanha o programa)")
        ->type_name("ARQUIVO");
  }

  int Run() override {
    const render::Definition definition = LoadDefinitionOrDefault(definition_path_);
    std::string out = definition.title.empty() ? std::string() : definition.title + "\n";
    out += "definição: " + definition.path + "\n";
    out += ParametersHelp(definition);
    out += "\nseções:\n";
    for (const auto& [number, band] : definition.sections) {
      std::string label = std::to_string(number);
      out += "  " + label + std::string(label.size() < 6 ? 6 - label.size() : 1, ' ') +
             (band.description.empty() ? std::string("(sem descrição)") : band.description) + "\n";
    }
    if (definition.sections.empty()) out += "  (nenhuma)\n";
    WriteStdout(out);
    return kExitOk;
  }

 private:
  std::string definition_path_;
};

}  // namespace

std::unique_ptr<Command> MakeDescribeCommand() {
  return std::make_unique<DescribeCommand>();
}

}  // namespace krw::app
