// The [tabela] of a definition: what the table outputs and the company summary take from it. A
// bad [tabela] is refused naming the file, the line and the key; the rows follow what it says
// (a definition that fills a column with another value gets that value there), and a definition
// without it prints no table.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "krw/host/definition.h"
#include "krw/host/table_sink.h"
#include "krw/platform.h"
#include "support/fixture_db.h"
#include "support/throw_message.h"

namespace krw::render {
namespace {

std::string Shipped() {
  return test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
}

// `text` with the first `from` replaced by `to` (which must be there).
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// `text` without the part from `from` up to the next table header that is not `own` or one of
// its subtables, or to the end.
std::string Without(std::string text, const std::string& from, const std::string& own) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return text;
  std::size_t end = at + from.size();
  for (;;) {
    end = text.find("\n[", end);
    if (end == std::string::npos) break;
    std::size_t name = end + 2;  // after "\n[", or "\n[[" for an array of tables
    if (name < text.size() && text[name] == '[') ++name;
    if (text.compare(name, own.size(), own) != 0) break;
    ++end;
  }
  const std::size_t begin = from[0] == '\n' ? at + 1 : at;  // the line before stays whole
  text.erase(begin, (end == std::string::npos ? text.size() : end + 1) - begin);
  return text;
}

TEST(TableLayoutTest, TheShippedDefinitionSaysWhatEachSectionIsToTheTable) {
  const Definition def = ParseDefinition(Shipped(), "shipped.toml");
  ASSERT_TRUE(def.table.present);
  using Role = TableLayout::Role;
  const std::pair<int, Role> roles[] = {
      {9, Role::kLine},       {18, Role::kTotal}, {20, Role::kSeparator}, {8, Role::kDevelopment},
      {17, Role::kOperation}, {14, Role::kUnit},  {16, Role::kUnit},      {13, Role::kNone},
      {23, Role::kNone},      {-1, Role::kNone},  {100000, Role::kNone}};
  for (const auto& [section, role] : roles) {
    EXPECT_EQ(def.table.RoleOf(section), role) << section;
  }
  EXPECT_EQ(def.table.value, "R6");
  EXPECT_EQ(def.table.total_label, "T1");
  EXPECT_EQ(def.table.operation_prefix, "Indicador de Operação: ");
  EXPECT_EQ(def.table.competence_block, "F200");
}

TEST(TableLayoutTest, BadTablesAreRefusedNamingFileLineAndKey) {
  const std::string shipped = Shipped();
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // a part of the message after "definição 't.toml', linha N: "
  };
  const Case cases[] = {
      {"unknown key", Replaced(shipped, "[tabela.linha]\n", "[tabela.linha]\ncolunaa = 1\n"),
       "chave desconhecida 'tabela.linha.colunaa'"},
      {"missing part", Without(shipped, "\n[tabela.total]\n", "tabela.total"),
       "falta [tabela.total]"},
      {"a section in two parts",
       Replaced(shipped, "[tabela.total]\nsecoes = [18]", "[tabela.total]\nsecoes = [18, 9]"),
       "a seção 9 aparece em mais de uma parte de [tabela]"},
      {"no sections", Replaced(shipped, "secoes = [17]", "secoes = []"),
       "'tabela.operacao.secoes' deve ser uma lista de números de seção"},
      {"a section that is no number", Replaced(shipped, "secoes = [17]", "secoes = [\"17\"]"),
       "'tabela.operacao.secoes': número de seção inválido"},
      {"a value without its name", Replaced(shipped, "rotulo = \"T1\"", "rotulo = \"\""),
       "falta o nome do valor 'rotulo' em 'tabela.total'"},
      {"a block twice",
       Replaced(shipped, "blocos = [\"F200\", \"F205\", \"F210\"]",
                "blocos = [\"F200\", \"F205\", \"F200\"]"),
       "'tabela.linha.blocos': 'F200' aparece duas vezes"},
      {"the summary needs the table", Without(shipped, "\n[tabela]\n", "tabela"),
       "[resumo] precisa de [tabela]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = test::ThrownMessage([&] { ParseDefinition(c.text, "t.toml"); });
    EXPECT_EQ(message.rfind("definição 't.toml', linha ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

class TableFromDefinitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("demo.db");
    test::CreateSqliteDatabase(db_, test::ReadFile(test::SourcePath("db/demo_data.sql")));
  }

  test::RunResult Print(const std::string& format, const std::string& definition_text,
                        const std::string& out = "") const {
    const std::string definition = dir_.File("def.toml");
    test::WriteFile(definition, definition_text);
    std::vector<std::string> argv = {test::KrwProgram(),
                                     "print",
                                     "--db",
                                     "sqlite:" + db_,
                                     "--param",
                                     "pDataInicial=01/01/2024",
                                     "--param",
                                     "pDataFinal=31/03/2024",
                                     "--definition",
                                     definition,
                                     "--format",
                                     format};
    if (!out.empty()) argv.insert(argv.end(), {"--output", out});
    return test::Run(argv);
  }

  test::TempDir dir_;
  std::string db_;
};

// The cells of one CSV line (no quoted separators in the demo's detail rows' first columns).
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = line.find(';', at);
    cells.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return cells;
    at = end + 1;
  }
}

TEST_F(TableFromDefinitionTest, TheColumnsTakeTheValuesTheDefinitionNames) {
  const std::string shipped = Shipped();
  const test::RunResult plain = Print("csv", shipped);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // The two CST columns filled the other way round, and the detail line's value with its base.
  std::string swapped = Replaced(shipped, "cst_pis = \"R8\"", "cst_pis = \"R10\"");
  swapped = Replaced(swapped, "cst_cofins = \"R10\"", "cst_cofins = \"R8\"");
  swapped = Replaced(swapped, "valor = \"R6\"\nbase = \"R7\"", "valor = \"R7\"\nbase = \"R7\"");
  // The summary lists the blocks in the definition's order.
  swapped = Replaced(swapped, "blocos = [\"F200\", \"F205\", \"F210\"]",
                     "blocos = [\"F210\", \"F205\", \"F200\"]");
  const test::RunResult changed = Print("csv", swapped);
  ASSERT_EQ(changed.exit_code, 0) << changed.err;

  const auto lines = [](const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find("\r\n", at);
      rows.push_back(Cells(text.substr(at, end - at)));
      at = end + 2;
    }
    return rows;
  };
  const auto before = lines(plain.out), after = lines(changed.out);
  ASSERT_EQ(before.size(), after.size());
  std::size_t details = 0;
  for (std::size_t r = 1; r < before.size(); ++r) {
    ASSERT_EQ(before[r].size(), after[r].size());
    if (before[r][table::kColumnCount] != "detalhe") continue;
    ++details;
    EXPECT_EQ(after[r][table::kCstPis], before[r][table::kCstCofins]);
    EXPECT_EQ(after[r][table::kCstCofins], before[r][table::kCstPis]);
    EXPECT_EQ(after[r][table::kValue], before[r][table::kBase]);
    EXPECT_EQ(after[r][table::kBase], before[r][table::kBase]);
    EXPECT_EQ(after[r][table::kPis], before[r][table::kPis]);
  }
  EXPECT_GT(details, 10u);
  // The first group's summary rows: in the definition's order of blocks.
  const auto summary_blocks = [](const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::string> blocks;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      if (rows[r][table::kColumnCount] == "detalhe") {
        if (!blocks.empty()) break;
        continue;
      }
      if (!blocks.empty() && rows[r][table::kDevelopment] != rows[r - 1][table::kDevelopment]) {
        break;
      }
      blocks.push_back(rows[r][table::kBlock]);
    }
    return blocks;
  };
  EXPECT_EQ(summary_blocks(before), (std::vector<std::string>{"F200", "F205", "F210"}));
  EXPECT_EQ(summary_blocks(after), (std::vector<std::string>{"F210", "F205", "F200"}));
}

TEST_F(TableFromDefinitionTest, WithoutATableTheTableFormatsAreRefusedAndTheOthersPrint) {
  const std::string without_table =
      Without(Without(Shipped(), "\n[tabela]\n", "tabela"), "\n[resumo.titulo]", "resumo");
  // The unit fields show the unit of the table's unit headings: without them, no definition.
  const test::RunResult refused = Print("text", without_table);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("os valores 'unidade…' vêm das seções de [tabela.unidade]: falta "
                             "[tabela]"),
            std::string::npos)
      << refused.err;

  std::string text = without_table;
  for (int i = 0; i < 2; ++i) {
    text = Replaced(text, "valor = \"unidade\"\n", "texto = \"unidade\"\n");
    text = Replaced(text, "valor = \"unidade_descricao\"\n", "texto = \"descrição\"\n");
  }
  for (const char* format : {"csv", "xlsx"}) {
    SCOPED_TRACE(format);
    const std::string out = dir_.File(std::string("out.") + format);
    const test::RunResult run = Print(format, text, out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("não tem [tabela]: os formatos xlsx e csv precisam dela"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  const test::RunResult printed = Print("text", text);
  EXPECT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_NE(printed.out.find("Total Geral"), std::string::npos);
}

}  // namespace
}  // namespace krw::render
