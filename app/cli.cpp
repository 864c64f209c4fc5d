#include "cli.h"

#include <cerrno>
#include <cstdio>

#include "krw/host/os.h"
#include "krw/host/printable.h"
#include "krw/host/write_error.h"
#include "output.h"

namespace krw::app {
namespace {

constexpr std::size_t kMaxMessage = 1000;

std::string OptionName(const CLI::Option& option) {
  std::string names;
  for (const std::string& name : option.get_snames()) names += (names.empty() ? "-" : ", -") + name;
  for (const std::string& name : option.get_lnames()) {
    names += (names.empty() ? "--" : ", --") + name;
  }
  return names;
}

// The option of `app` that an error text names first ("--db: 1 required TEXT missing").
const CLI::Option* NamedOption(const CLI::App& app, const std::string& text) {
  const std::size_t colon = text.find(':');
  const std::string lead = text.substr(0, colon);
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      if (lead == "--" + name) return option;
    }
    for (const std::string& name : option->get_snames()) {
      if (lead == "-" + name) return option;
    }
  }
  return nullptr;
}

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

}  // namespace

std::string Command::MoreHelp(const std::vector<std::string>&) const {
  return {};
}

std::string OneLine(std::string message) {
  // A message may quote the definition or the database: no control reaches the terminal.
  message = text::PrintableLine(message);
  if (message.size() > kMaxMessage) {
    message.resize(text::Utf8Cut(message, kMaxMessage).size());
    message += "…";
  }
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

std::string OptionsHelp(const CLI::App& app, const std::string& usage) {
  std::string out = "uso: " + usage + "\n";
  if (!app.get_description().empty()) out += "\n" + app.get_description() + "\n";
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const CLI::Option* option : app.get_options()) {
    std::string name = OptionName(*option);
    if (option->get_type_size() != 0 && !option->get_type_name().empty()) {
      name += (name.empty() ? "" : " ") + option->get_type_name();
    }
    std::string description = option->get_description();
    if (option->get_required()) description += " (obrigatória)";
    width = std::max(width, name.size());
    rows.emplace_back(std::move(name), std::move(description));
  }
  if (!rows.empty()) out += "\nopções:\n";
  for (const auto& [name, description] : rows) {
    out += "  " + name + std::string(width + 3 - name.size(), ' ') + description + "\n";
  }
  const std::vector<const CLI::App*> subcommands =
      app.get_subcommands([](const CLI::App*) { return true; });
  if (!subcommands.empty()) {
    out += "\ncomandos:\n";
    for (const CLI::App* sub : subcommands) {
      out += "  " + sub->get_name() +
             std::string(12 - std::min<std::size_t>(11, sub->get_name().size()), ' ') +
             sub->get_description() + "\n";
    }
    out += "\n'krw COMANDO --help' mostra as opções de um comando.\n";
  }
  return out;
}

std::string DescribeParseError(const CLI::ParseError& error, const CLI::App& app) {
  const std::string text = error.what();
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    for (const CLI::Option* option : app.get_options()) {
      if (option->get_required() && option->count() == 0) {
        if (option->get_lnames().empty() && option->get_snames().empty()) {
          return "falta " + option->get_type_name();
        }
        return "falta a opção " + option->get_name();
      }
    }
    if (app.get_require_subcommand_min() > 0) return "falta o comando";
    return "falta uma opção obrigatória";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::vector<std::string> extras = app.remaining();
    const std::string first = extras.empty() ? std::string() : extras.front();
    if (!first.empty() && first.front() == '-') return "opção desconhecida " + Quote(first);
    if (app.get_parent() == nullptr) return "comando desconhecido " + Quote(first);
    return "argumento inesperado " + Quote(first);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (const CLI::Option* option = NamedOption(app, text)) {
      return "a opção " + option->get_name() + " precisa de um valor";
    }
  }
  if (const CLI::Option* option = NamedOption(app, text)) {
    return "valor inválido para " + option->get_name();
  }
  return "uso inválido da linha de comando";
}

void WriteStdout(const std::string& text) {
  // Help, descriptions and listings carry texts of the definition and the database.
  const std::string shown = text::PrintableLines(text);
  if (!os::WriteText(stdout, shown)) FlushStdout();  // names the failure
  FlushStdout();
}

}  // namespace krw::app
