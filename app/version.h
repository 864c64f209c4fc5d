#pragma once

#include <string>

namespace krw::app {

// "krw VERSION" and the statement library's own version text (its `Versao`), one per line.
std::string VersionText();

}  // namespace krw::app
