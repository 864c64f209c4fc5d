#pragma once

// The page the pagination suites lay their lines on: 40 columns and, at this font, ten lines a
// page, a header of two of them (the title and the page number, then the company) and eight
// lines of body. A suite's definition is its title lines, this, and its own sections.

#include <string>

namespace krw::test {

inline const std::string kTenLinePage = R"([pagina]
colunas = 40
[fonte]
tamanho = 50
entrelinha = 1.5
[cabecalho]
linhas = 2
[[cabecalho.campo]]
valor = "titulo"
coluna = 0
largura = 20
[[cabecalho.campo]]
valor = "pagina"
coluna = 20
largura = 20
alinhamento = "direita"
[[cabecalho.campo]]
valor = "empresa"
coluna = 0
largura = 20
linha = 1
)";

}  // namespace krw::test
