#pragma once

// The report's parameters as a person reads them: in `krw print --help` and `krw describe`.

#include <string>
#include <vector>

#include "krw/host/definition.h"

namespace krw::app {

// The value of --definition among a command's arguments as typed, or empty.
std::string DefinitionNamedIn(const std::vector<std::string>& args);

// The definition at `path`, or the one shipped beside the program when `path` is empty.
render::Definition LoadDefinitionOrDefault(const std::string& path);

// One block per declared parameter: name, caption, kind, default or "obrigatório", hint and
// options. A definition that cannot be read gives a line saying why.
std::string ParametersHelp(const std::string& definition_path);
std::string ParametersHelp(const render::Definition& definition);

}  // namespace krw::app
