#pragma once

// The sub-commands of krw. Each takes the arguments after its name and returns the exit code;
// exceptions reach main's funnel.

#include <string>
#include <vector>

namespace krw::app {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int PrintCommand(const std::vector<std::string>& args);
int DescribeCommand(const std::vector<std::string>& args);
int ImportCommand(const std::vector<std::string>& args);

}  // namespace krw::app
