#pragma once

// The [tabela] of a definition: read apart from the bands, which it does not touch.

#include <toml++/toml.h>

#include <string>

#include "krw/host/definition.h"

namespace krw::render {

// Reads [tabela] into `layout`; raises Exception "definição 'FILE', linha N: ..." for a bad one.
void ParseTableLayout(const toml::table& table, const std::string& path, TableLayout& layout);

}  // namespace krw::render
