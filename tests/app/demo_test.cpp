// The bundled demo data, printed as a user prints it: the same trace, text and PDF text on every
// backend, and a PDF that reads back with the statement's headings and grand totals.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "support/fixture_db.h"

namespace krw {
namespace {

struct Printed {
  std::string trace, text, pdf_text;
};

Printed PrintDemo(test::Backend backend, const test::TempDir& dir) {
  const std::string db = test::CreateFixture(backend, dir, "demo",
                                             test::ReadFile(test::SourcePath("db/demo_data.sql")));
  const std::vector<std::string> params = {"pDataInicial=01/01/2024", "pDataFinal=31/12/2024",
                                           "pListarInfo=0;1;2"};
  Printed printed;
  const test::RunResult trace = test::RunTrace(db, params);
  EXPECT_EQ(trace.exit_code, 0) << trace.err;
  printed.trace = trace.out;
  const std::string pdf = dir.File(std::string(test::BackendName(backend)) + ".pdf");
  for (const char* format : {"text", "pdf"}) {
    std::vector<std::string> argv = {test::KrwProgram(), "print", "--db", db, "--format", format};
    for (const std::string& param : params) argv.insert(argv.end(), {"--param", param});
    if (std::string(format) == "pdf") argv.insert(argv.end(), {"--output", pdf});
    const test::RunResult run = test::Run(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    if (std::string(format) == "text") printed.text = run.out;
  }
  const test::RunResult text = test::Run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  printed.pdf_text = text.out;
  return printed;
}

TEST(DemoTest, EveryBackendPrintsTheSameStatement) {
  setenv("SOURCE_DATE_EPOCH", "1735689600", 1);  // a fixed date of issue
  test::TempDir dir;
  std::map<test::Backend, Printed> printed;
  for (const test::Backend backend : test::TestBackends()) {
    SCOPED_TRACE(test::BackendName(backend));
    printed[backend] = PrintDemo(backend, dir);
  }
  const Printed& sqlite = printed.at(test::Backend::kSqlite);
  for (const char* text :
       {"Total Geral F200:", "Total Geral F205:", "Total Geral F210:", "Indicador de Operação: ",
        "Construtora Horizonte Ltda.", "Custo Orçado Unidade Imobiliária - F210", "Página 1 de "}) {
    SCOPED_TRACE(text);
    EXPECT_NE(sqlite.pdf_text.find(text), std::string::npos);
    EXPECT_NE(sqlite.text.find(text), std::string::npos);
  }
  if (printed.count(test::Backend::kPostgresql) == 0) return;
  const Printed& postgresql = printed.at(test::Backend::kPostgresql);
  EXPECT_TRUE(postgresql.trace == sqlite.trace) << "the traces differ";
  EXPECT_TRUE(postgresql.text == sqlite.text) << "the text statements differ";
  EXPECT_TRUE(postgresql.pdf_text == sqlite.pdf_text) << "the PDF texts differ";
}

}  // namespace
}  // namespace krw
