// Report definitions: the shipped one lays out every section the statement prints, and a bad file
// is refused with the file, the line and the key in one message.

#include <gtest/gtest.h>

#include <string>

#include "krw/host/definition.h"
#include "krw/platform.h"
#include "support/fixture_db.h"
#include "support/throw_message.h"

namespace krw::render {
namespace {

// The message of the error a definition text raises.
std::string ErrorOf(const std::string& text) {
  return test::ThrownMessage([&] { ParseDefinition(text, "t.toml"); });
}

// A field of section 9 with the given extra lines, after a valid opening.
std::string Field9(const std::string& extra) {
  return "[secao.9]\n[[secao.9.campo]]\nparametro = \"R6\"\ncoluna = 0\nlargura = 10\n" + extra;
}

TEST(DefinitionTest, BadFilesAreRefusedNamingFileLineAndKey) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"unknown top-level key", "titulo = \"x\"\ntitlo = \"y\"\n",
       "definição 't.toml', linha 2: chave desconhecida 'titlo'"},
      {"unknown field key", Field9("colunaa = 3\n"),
       "definição 't.toml', linha 6: chave desconhecida 'secao.9.campo.colunaa'"},
      {"unknown page key", "[pagina]\nformato = \"A4\"\n",
       "definição 't.toml', linha 2: chave desconhecida 'pagina.formato'"},
      {"band flag the header does not take", "[cabecalho]\nrepetir = true\n",
       "definição 't.toml', linha 2: chave desconhecida 'cabecalho.repetir'"},
      {"bad alignment", Field9("alinhamento = \"meio\"\n"),
       "definição 't.toml', linha 6: valor inválido para 'secao.9.campo.alinhamento': 'meio' "
       "(esquerda, direita, centro ou decimal)"},
      {"bad rule style", "[secao.19]\n[[secao.19.regua]]\nestilo = \"tracejada\"\n",
       "definição 't.toml', linha 3: valor inválido para 'secao.19.regua.estilo': 'tracejada' "
       "(fina, grossa, dupla, pontilhada ou fundo)"},
      {"bad host value",
       "[cabecalho]\n[[cabecalho.campo]]\nvalor = \"usuario\"\ncoluna = 0\n"
       "largura = 5\n",
       "definição 't.toml', linha 3: valor inválido para 'cabecalho.campo.valor': 'usuario' "
       "(titulo, empresa, empresa_cnpj, estabelecimento, estabelecimento_cnpj, emissao, "
       "pagina, responsavel, contador, assinatura_digital, unidade, unidade_descricao, "
       "unidade_contrato, resumo_grupo, resumo_bloco, resumo_linhas, resumo_valor, "
       "resumo_base, resumo_pis ou resumo_cofins)"},
      {"fallback families not a list", "[fonte]\nreserva = \"DejaVu Serif\"\n",
       "definição 't.toml', linha 2: 'fonte.reserva' deve ser uma lista de famílias"},
      {"fallback family not a name", "[fonte]\nreserva = [\"DejaVu Serif\", 3]\n",
       "definição 't.toml', linha 2: 'fonte.reserva' deve ser uma lista de nomes de família"},
      {"summary value outside the summary",
       "[secao.9]\n[[secao.9.campo]]\nvalor = \"resumo_valor\"\ncoluna = 0\nlargura = 5\n",
       "definição 't.toml': os valores 'resumo_…' só se usam nas faixas de [resumo], não em "
       "'secao.9'"},
      {"unknown summary band", "[resumo.totais]\nlinhas = 1\n",
       "definição 't.toml', linha 1: chave desconhecida 'resumo.totais'"},
      {"unknown signature key", "[assinaturas]\ncontadora = \"x\"\n",
       "definição 't.toml', linha 2: chave desconhecida 'assinaturas.contadora'"},
      {"signature name not a text", "[assinaturas]\ncontador = 12\n",
       "definição 't.toml', linha 2: 'assinaturas.contador' deve ser um texto"},
      {"responsible under a key that is no company code",
       "[assinaturas.responsaveis]\n1 = \"Ana\"\nmatriz = \"Rui\"\n",
       "definição 't.toml', linha 3: 'assinaturas.responsaveis.matriz': a chave é o código da "
       "empresa"},
      {"responsible not a text", "[assinaturas.responsaveis]\n1 = true\n",
       "definição 't.toml', linha 2: 'assinaturas.responsaveis.1' deve ser um texto"},
      {"bad orientation", "[pagina]\norientacao = 1\n",
       "definição 't.toml', linha 2: valor inválido para 'pagina.orientacao': que não é texto "
       "(retrato ou paisagem)"},
      {"field past the right edge",
       "[secao.9]\n[[secao.9.campo]]\ntexto = \"x\"\ncoluna = 130\nlargura = 10\n",
       "definição 't.toml', linha 5: 'secao.9.campo.largura' fora do intervalo de 1 a 2: 10"},
      {"field below its band", Field9("linha = 1\n"),
       "definição 't.toml', linha 6: 'secao.9.campo.linha' fora do intervalo de 0 a 0: 1"},
      {"missing width", "[secao.9]\n[[secao.9.campo]]\nparametro = \"R6\"\ncoluna = 0\n",
       "definição 't.toml', linha 2: falta a chave 'largura' em 'secao.9.campo'"},
      {"two sources", Field9("texto = \"Valor\"\n"),
       "definição 't.toml', linha 2: 'secao.9.campo' precisa de uma, e só uma, das chaves "
       "'parametro', 'texto' ou 'valor'"},
      {"prefix on a caption",
       "[secao.9]\n[[secao.9.campo]]\ntexto = \"a\"\nprefixo = \"b\"\n"
       "coluna = 0\nlargura = 3\n",
       "definição 't.toml', linha 4: 'secao.9.campo.prefixo' não se usa com 'texto'"},
      {"wrong type", Field9("negrito = \"sim\"\n"),
       "definição 't.toml', linha 6: 'secao.9.campo.negrito' deve ser true ou false"},
      {"text for a number", Field9("tamanho = \"grande\"\n"),
       "definição 't.toml', linha 6: 'secao.9.campo.tamanho' deve ser um número"},
      {"section that is not a number", "[secao.nove]\nlinhas = 1\n",
       "definição 't.toml', linha 1: número de seção inválido 'nove' (de 0 a 9999, como em "
       "[secao.9])"},
      {"font too large", "[fonte]\ntamanho = 100\n",
       "definição 't.toml', linha 2: 'fonte.tamanho' fora do intervalo de 4 a 72"},
      {"section taller than a page", "titulo = \"x\"\n[secao.9]\nlinhas = 70\n",
       "definição 't.toml', linha 2: a seção 9 tem 70 linhas e a página só tem 69 abaixo do "
       "cabeçalho"},
      {"header leaving no room", "[cabecalho]\nlinhas = 69\n",
       "definição 't.toml', linha 1: o cabeçalho não deixa linhas para as seções na página"},
      {"section twice under two spellings", "[secao.9]\nlinhas = 1\n[secao.09]\nlinhas = 2\n",
       "definição 't.toml', linha 1: a seção 9 aparece duas vezes: [secao.09] e [secao.9]"},
      {"parameter twice", "[[parametro]]\nnome = \"pA\"\n[[parametro]]\nnome = \"pA\"\n",
       "definição 't.toml', linha 4: parâmetro repetido 'pA'"},
      {"field in a band of no lines",
       "[secao.23]\nlinhas = 0\n[[secao.23.campo]]\ntexto = \"x\"\n"
       "coluna = 0\nlargura = 1\n",
       "definição 't.toml', linha 3: 'secao.23.campo' numa faixa sem linhas (linhas = 0)"},
      {"bad mask", Field9("formato = \"cpf\"\n"),
       "definição 't.toml', linha 6: valor inválido para 'secao.9.campo.formato': 'cpf' "
       "(texto, cpf_cnpj ou data)"},
      {"parameter of an unknown kind", "[[parametro]]\nnome = \"pA\"\ntipo = \"numero\"\n",
       "definição 't.toml', linha 3: valor inválido para 'parametro pA.tipo': 'numero' (data, "
       "codigos, numeros, textos ou opcoes)"},
      {"options without a list", "[[parametro]]\nnome = \"pA\"\ntipo = \"opcoes\"\n",
       "definição 't.toml', linha 1: 'parametro pA' de tipo \"opcoes\" sem 'opcoes'"},
      {"a period bound that is no date",
       "[[parametro]]\nnome = \"pA\"\n[[parametro]]\nnome = \"pB\"\ntipo = \"data\"\n"
       "nao_antes_de = \"pA\"\n",
       "definição 't.toml', linha 6: 'parametro pB.nao_antes_de' não nomeia um parâmetro de "
       "tipo \"data\": 'pA'"},
      // Defaults passed the reading and failed only when a print used them.
      {"a default date that is no day",
       "[[parametro]]\nnome = \"pA\"\ntipo = \"data\"\npadrao = \"31/02/2024\"\n",
       "definição 't.toml', linha 4: 'parametro pA.padrao': '31/02/2024' não é uma data válida "
       "(dd/mm/aaaa)"},
      {"a default filter past the ranges' limit",
       "[[parametro]]\nnome = \"pA\"\ntipo = \"codigos\"\npadrao = \"" +
           [] {
             std::string ranges;
             for (int i = 0; i < 600; ++i)
               ranges += std::to_string(2 * i) + "-" + std::to_string(2 * i + 1) + ";";
             return ranges;
           }() +
           "\"\n",
       "definição 't.toml', linha 4: 'parametro pA.padrao': filtro com 600 faixas; o máximo é "
       "500"},
      {"a default filter the interval syntax refuses",
       "[[parametro]]\nnome = \"pA\"\ntipo = \"numeros\"\n\npadrao = \"1;x2\"\n",
       "definição 't.toml', linha 5: 'parametro pA.padrao': 'x2' não é um número (só "
       "algarismos)"},
      {"a default option not declared",
       "[[parametro]]\nnome = \"pA\"\ntipo = \"opcoes\"\npadrao = \"0;3\"\n"
       "opcoes = { 0 = \"zero\" }\n",
       "definição 't.toml', linha 4: 'parametro pA.padrao': '3' não é uma opção (as opções são "
       "0, separadas por ';')"},
      {"a period bound that is itself",
       "[[parametro]]\nnome = \"pA\"\ntipo = \"data\"\nnao_antes_de = \"pA\"\n",
       "definição 't.toml', linha 4: 'parametro pA.nao_antes_de' nomeia o próprio parâmetro"},
      {"period bounds in a cycle",
       "[[parametro]]\nnome = \"pA\"\ntipo = \"data\"\nnao_antes_de = \"pC\"\n"
       "[[parametro]]\nnome = \"pB\"\ntipo = \"data\"\nnao_antes_de = \"pA\"\n"
       "[[parametro]]\nnome = \"pC\"\ntipo = \"data\"\nnao_antes_de = \"pB\"\n",
       "definição 't.toml', linha 4: 'parametro pA.nao_antes_de' fecha um ciclo: pA não antes "
       "de pC, que volta a pA"},
      {"fields not a list of tables", "[secao.9]\ncampo = 3\n",
       "definição 't.toml', linha 2: 'secao.9.campo' deve ser uma lista de tabelas "
       "([[secao.9.campo]])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf(c.text), c.message);
  }
}

TEST(DefinitionTest, SyntaxErrorsNameTheLine) {
  EXPECT_EQ(ErrorOf("titulo = \"a\"\n[pagina\n")
                .rfind("definição 't.toml', linha 2: erro de sintaxe: ", 0),
            0u)
      << ErrorOf("titulo = \"a\"\n[pagina\n");
}

TEST(DefinitionTest, AMissingFileIsNamed) {
  KRW_EXPECT_THROW_MSG(LoadDefinition("/nao/existe.toml"), Exception,
                       "definição não encontrada: '/nao/existe.toml'");
  // A folder is no definition, not an empty one.
  const test::TempDir dir;
  KRW_EXPECT_THROW_MSG(LoadDefinition(dir.path()), Exception,
                       "a definição '" + dir.path() + "' é uma pasta");
}

// The shipped definition: every section of the statement, the user parameters with captions, and
// detail and total amounts on the same columns.
TEST(DefinitionTest, TheShippedDefinitionLaysOutEverySection) {
  const Definition def =
      LoadDefinition(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  for (int section : {8, 9, 13, 14, 15, 16, 17, 18, 19, 20, 23}) {
    EXPECT_EQ(def.sections.count(section), 1u) << "section " << section;
  }
  std::vector<std::string> names;
  for (const UserParameter& parameter : def.parameters) {
    names.push_back(parameter.name);
    EXPECT_FALSE(parameter.caption.empty()) << parameter.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"pDataInicial", "pDataFinal", "pCodigoEmpresa",
                                             "pCodigoEstab", "pIndOper", "pIndUnidImob",
                                             "pNumCadImob", "pListarInfo"}));
  const auto column_of = [&](int section, const std::string& param) {
    for (const Field& field : def.sections.at(section).fields) {
      if (field.source == Source::kParam && field.name == param) {
        EXPECT_EQ(field.align, Align::kDecimal) << param;
        return std::make_pair(field.column, field.width);
      }
    }
    ADD_FAILURE() << "section " << section << " does not show " << param;
    return std::make_pair(-1, -1);
  };
  EXPECT_EQ(column_of(9, "R6"), column_of(18, "T6"));
  EXPECT_EQ(column_of(9, "R7"), column_of(18, "T7"));
  EXPECT_EQ(column_of(9, "R9"), column_of(18, "T9"));
  EXPECT_EQ(column_of(9, "R11"), column_of(18, "T11"));
}

// The fonts shrink only where the columns are narrower than the layout is drawn for: a landscape
// A4 of 132 columns keeps its sizes, a portrait one shrinks them until a column is kColumnEm of
// the font again.
TEST(PageSetupTest, FontsShrinkOnlyWhenTheColumnsAreTooNarrow) {
  struct Case {
    bool landscape;
    int columns;
    bool shrinks;
  };
  const Case cases[] = {
      {true, 132, false}, {false, 132, true}, {false, 90, false}, {true, 200, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.landscape ? "paisagem " : "retrato ") + std::to_string(c.columns));
    PageSetup page;
    page.landscape = c.landscape;
    page.columns = c.columns;
    page.margin_left_mm = page.margin_right_mm = 10;
    const double scale = page.FontScale();
    if (c.shrinks) {
      EXPECT_LT(scale, 1.0);
      EXPECT_NEAR(page.ColumnWidthPt(), page.font_size * scale * PageSetup::kColumnEm, 1e-9);
    } else {
      EXPECT_EQ(scale, 1.0);
    }
  }
}

}  // namespace
}  // namespace krw::render
