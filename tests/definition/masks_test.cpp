// Field masks (the buyer's CPF or CNPJ, dates written as digits) and the warning for a field that
// does not fit its column.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krw/host/render_sink.h"
#include "support/fixture_db.h"

namespace krw::render {
namespace {

TEST(MasksTest, CpfAndCnpjByTheirDigitsDatesByTheirForm) {
  struct Case {
    const char* text;
    const char* cpf_cnpj;
    const char* date;
  };
  const Case cases[] = {
      {"26705534940", "267.055.349-40", "26705534940"},
      {"12345678000195", "12.345.678/0001-95", "12345678000195"},
      {"31122024", "31122024", "31/12/2024"},
      {"2024-03-05", "2024-03-05", "05/03/2024"},
      {"1234567890", "1234567890", "1234567890"},              // ten digits: neither
      {"267.055.349-40", "267.055.349-40", "267.055.349-40"},  // already punctuated
      {"2670553494x", "2670553494x", "2670553494x"},
      {"2024-3-05", "2024-3-05", "2024-3-05"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatCpfCnpj(c.text), c.cpf_cnpj);
    EXPECT_EQ(FormatDateText(c.text, '/'), c.date);
  }
  EXPECT_EQ(FormatDateText("31122024", '-'), "31-12-2024");
}

// A field narrower than its texts prints what fits and says so once on stderr, with the number
// of lines; the print still succeeds.
TEST(MasksTest, AFieldThatOverflowsItsColumnIsReportedOnce) {
  test::TempDir dir;
  const std::string db = dir.File("statement.db");
  test::CreateSqliteDatabase(
      db, test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql")));
  std::string definition =
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  const std::string buyer =
      "parametro = \"R2\"\nformato = \"cpf_cnpj\"\ncoluna = 0\nlargura = 24\n";
  ASSERT_NE(definition.find(buyer), std::string::npos);
  definition.replace(definition.find(buyer), buyer.size(),
                     "parametro = \"R2\"\nformato = \"cpf_cnpj\"\ncoluna = 0\nlargura = 14\n");
  const std::string path = dir.File("narrow.toml");
  test::WriteFile(path, definition);
  const test::RunResult run =
      test::Run({test::KrwProgram(), "print", "--db", db, "--definition", path, "--param",
                 "pDataInicial=01/01/2024", "--param", "pDataFinal=31/03/2024"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Six units with a type print section 14; one buyer is a CNPJ of 18 characters, the CPFs of 14
  // fit.
  EXPECT_EQ(run.err, "krw: aviso: o campo R2 da seção 14 não coube na coluna em 1 linha\n");
  EXPECT_NE(run.out.find("\n12.345.678/000 "), std::string::npos);
  EXPECT_NE(run.out.find("\n123.456.789-09 "), std::string::npos);

  const test::RunResult shipped = test::Run(
      {test::KrwProgram(), "print", "--db", db, "--param", "pDataInicial=01/01/2024", "--param",
       "pDataFinal=31/03/2024", "--format", "pdf", "--output", dir.File("a.pdf")});
  EXPECT_EQ(shipped.exit_code, 0) << shipped.err;
  EXPECT_EQ(shipped.err, "");
}

}  // namespace
}  // namespace krw::render
