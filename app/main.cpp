// krw: prints the statement of a report library from the host's database.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "progress.h"
#include "version.h"

namespace {

using krw::app::Command;

struct CommandRow {
  const char* name;
  const char* summary;
  std::unique_ptr<Command> (*make)();
};

constexpr CommandRow kCommands[] = {
    {"print", "imprime o demonstrativo a partir de um banco de dados", &krw::app::MakePrintCommand},
    {"describe", "lista os parâmetros e as seções da definição do relatório",
     &krw::app::MakeDescribeCommand},
    {"import", "importa arquivos da EFD-Contribuições para o banco de dados",
     &krw::app::MakeImportCommand},
#if defined(KRW_WITH_SERVE)
    {"serve", "abre a tela do escritório no navegador (importar, imprimir, consultar)",
     &krw::app::MakeServeCommand},
#endif
    {"returns", "lista o livro de escriturações importadas", &krw::app::MakeReturnsCommand},
    {"units", "lista o cadastro de unidades de uma empresa", &krw::app::MakeUnitsCommand},
    {"remove", "remove meses de uma empresa do banco de dados", &krw::app::MakeRemoveCommand},
    {"check", "confere as contas das escriturações do livro", &krw::app::MakeCheckCommand},
};

int Fail(const std::string& who, const std::string& message, int code) {
  std::fflush(stdout);
  // Masked before the line is cut, so that no part of a password is left to show.
  std::string line = krw::MaskPasswords(who + ": " + message);
  if (code == krw::app::kExitUsage) line += " (use '" + who + " --help')";
  krw::app::WriteStderrLine(krw::app::OneLine(std::move(line)));
  return code;
}

int Main(int argc, const char* const* argv) {
  CLI::App app(
      "krw: o demonstrativo de receitas e custos de unidades imobiliárias (lucro "
      "presumido), do banco de dados ou dos arquivos da EFD-Contribuições.",
      "krw");
  app.set_help_flag("-h,--help", "mostra esta ajuda");
  // Options are "--name" on every platform: on Windows a path such as "/dados/jan.txt" is a
  // file, not an option (the sub-commands take this setting from here).
  app.allow_windows_style_options(false);
  bool version = false;
  app.add_flag("--version", version, "mostra a versão do programa e da biblioteca do relatório");

  struct Entry {
    CLI::App* app;
    std::unique_ptr<Command> command;
  };
  std::vector<Entry> entries;
  for (const CommandRow& row : kCommands) {
    CLI::App* sub = app.add_subcommand(row.name, row.summary);
    sub->set_help_flag("-h,--help", "mostra esta ajuda");
    std::unique_ptr<Command> command = row.make();
    command->Define(*sub);
    entries.push_back({sub, std::move(command)});
  }
  const std::vector<std::string> args(argv + 1, argv + argc);

  // The sub-command the words typed name, for help and errors; null for krw itself.
  auto chosen = [&]() -> Entry* {
    for (Entry& entry : entries) {
      if (entry.app->parsed()) return &entry;
    }
    return nullptr;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    if (Entry* entry = chosen()) {
      std::vector<std::string> command_args;
      bool after = false;
      for (const std::string& arg : args) {
        if (after) command_args.push_back(arg);
        after = after || arg == entry->app->get_name();
      }
      krw::app::WriteStdout(
          krw::app::OptionsHelp(*entry->app, "krw " + entry->app->get_name() + " [opções]") +
          entry->command->MoreHelp(command_args));
    } else {
      krw::app::WriteStdout(krw::app::OptionsHelp(app, "krw COMANDO [opções]"));
    }
    return krw::app::kExitOk;
  } catch (const CLI::ParseError& e) {
    Entry* entry = chosen();
    const CLI::App& failing = entry != nullptr ? *entry->app : app;
    return Fail(entry != nullptr ? "krw " + entry->app->get_name() : "krw",
                krw::app::DescribeParseError(e, failing), krw::app::kExitUsage);
  }
  if (version) {
    krw::app::WriteStdout(krw::app::VersionText());
    return krw::app::kExitOk;
  }
  Entry* entry = chosen();
  if (entry == nullptr) {
    return Fail("krw",
                args.empty() ? "falta o comando (print, describe, import, returns, units, remove, check)" : "falta o comando",
                krw::app::kExitUsage);
  }
  try {
    return entry->command->Run();
  } catch (const krw::app::UsageError& e) {
    return Fail("krw " + entry->app->get_name(), e.what(), krw::app::kExitUsage);
  }
}

}  // namespace

int main(int argc, char** argv) {
  krw::os::PrepareStandardStreams();
  try {
    // UTF-8 whatever the platform's code page, for CLI11 as for the messages.
    const std::vector<std::string> arguments = krw::os::Utf8Arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    return Main(static_cast<int>(arguments.size()), pointers.data());
  } catch (const std::exception& e) {
    return Fail("krw", e.what(), krw::app::kExitFailure);
  }
}
