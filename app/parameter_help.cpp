#include "parameter_help.h"

#include <algorithm>
#include <exception>

namespace krw::app {
namespace {

const char* KindText(ParameterKind kind) {
  switch (kind) {
    case ParameterKind::kDate:
      return "data";
    case ParameterKind::kCodes:
      return "filtro de códigos";
    case ParameterKind::kNumbers:
      return "filtro de números";
    case ParameterKind::kTexts:
      return "filtro de textos";
    case ParameterKind::kOptions:
      return "opções";
  }
  return "";
}

}  // namespace

std::string DefinitionNamedIn(const std::vector<std::string>& args) {
  std::string path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--definition" && i + 1 < args.size()) path = args[i + 1];
    if (args[i].rfind("--definition=", 0) == 0) path = args[i].substr(13);
  }
  return path;
}

render::Definition LoadDefinitionOrDefault(const std::string& path) {
  return render::LoadDefinition(path.empty() ? render::DefaultDefinitionPath() : path);
}

std::string ParametersHelp(const std::string& definition_path) {
  try {
    return ParametersHelp(LoadDefinitionOrDefault(definition_path));
  } catch (const std::exception& e) {
    return "\nparâmetros do relatório: a definição não pôde ser lida (" + std::string(e.what()) +
           ")\n";
  }
}

std::string ParametersHelp(const render::Definition& definition) {
  std::string out =
      "\nparâmetros do relatório (--param NOME=VALOR; definição: " + definition.path + "):\n";
  if (definition.parameters.empty()) return out + "  (nenhum)\n";
  std::size_t width = 0;
  for (const UserParameter& parameter : definition.parameters) {
    width = std::max(width, parameter.name.size());
  }
  for (const UserParameter& parameter : definition.parameters) {
    out += "  " + parameter.name + std::string(width + 3 - parameter.name.size(), ' ');
    out += parameter.caption.empty() ? std::string(KindText(parameter.kind))
                                     : parameter.caption + " (" + KindText(parameter.kind) + ")";
    if (!parameter.default_value) {
      out += ", obrigatório";
    } else if (parameter.default_value->empty()) {
      out += ", padrão: vazio";
    } else {
      out += ", padrão: " + *parameter.default_value;
    }
    out += "\n";
    const std::string indent(width + 5, ' ');
    if (!parameter.hint.empty()) out += indent + parameter.hint + "\n";
    for (const auto& [option, meaning] : parameter.options) {
      out += indent + option + " = " + meaning + "\n";
    }
  }
  return out;
}

}  // namespace krw::app
