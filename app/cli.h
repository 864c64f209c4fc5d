#pragma once

// The command line of krw: the sub-commands' common shape, usage errors, help texts in
// Portuguese, and the one-line messages every exit writes.

#include <CLI/CLI.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace krw::app {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Bad use of the command line: exit 2 with the message and a pointer to --help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A sub-command: its options bound to its members, then run once they are parsed.
class Command {
 public:
  virtual ~Command() = default;
  // Declares the options on the command's CLI11 sub-command.
  virtual void Define(CLI::App& app) = 0;
  // Runs with the parsed options; returns the exit code. Raises UsageError for bad use and
  // Exception for a failure.
  virtual int Run() = 0;
  // Help text after the options list; `args` are the command's arguments as typed (the print
  // reads --definition from them, to list that definition's parameters).
  virtual std::string MoreHelp(const std::vector<std::string>& args) const;
};

// A message as one line of at most about 1,000 bytes: every control character (line breaks,
// escape sequences that would act on a terminal) a blank, a longer text cut at a character
// boundary with "…", trailing blanks removed.
std::string OneLine(std::string message);

// The help page of a (sub-)command: usage, description, options with their value names and
// descriptions.
std::string OptionsHelp(const CLI::App& app, const std::string& usage);

// A CLI11 parse error in the words of this program, for the (sub-)command it belongs to.
std::string DescribeParseError(const CLI::ParseError& error, const CLI::App& app);

// Writes `text` to stdout and flushes it; raises when it did not all get there.
void WriteStdout(const std::string& text);

}  // namespace krw::app
