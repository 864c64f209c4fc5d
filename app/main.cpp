// krw: prints the statement of a report library from the host's database.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"

namespace {

struct Command {
  const char* name;
  const char* help;
  int (*run)(const std::vector<std::string>& args);
};

constexpr Command kCommands[] = {
    {"print", "prints the statement from a database", &krw::app::PrintCommand},
    {"describe", "lists the report's user parameters and sections", &krw::app::DescribeCommand},
    {"import", "loads EFD-Contribuições files into a database", &krw::app::ImportCommand},
};

int Usage(std::FILE* out) {
  std::fprintf(out, "usage: krw COMMAND [OPTIONS]\n\ncommands:\n");
  for (const Command& command : kCommands) {
    std::fprintf(out, "  %-10s %s\n", command.name, command.help);
  }
  std::fprintf(out, "\n'krw COMMAND --help' shows the options of a command.\n");
  return out == stdout ? krw::app::kExitOk : krw::app::kExitUsage;
}

// One line, whatever the message holds: line breaks and other control characters (an escape
// sequence in a quoted text would act on the terminal) become blanks.
std::string OneLine(std::string message) {
  for (char& c : message) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    Usage(stdout);
    if (std::fflush(stdout) != 0) {
      std::fprintf(stderr, "krw: erro ao gravar a saída 'stdout': %s\n", std::strerror(errno));
      return krw::app::kExitFailure;
    }
    return krw::app::kExitOk;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    try {
      return command.run(args);
    } catch (const std::exception& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "krw: %s\n", OneLine(e.what()).c_str());
      return krw::app::kExitFailure;
    }
  }
  std::fprintf(stderr, "krw: unknown command '%s'\n", name.c_str());
  return Usage(stderr);
}
