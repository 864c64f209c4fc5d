// --split empresa: one complete file per company of the selection, each the same statement as a
// print of that company alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/fixture_db.h"

namespace krw {
namespace {

using test::RunResult;

class SplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("demo.db");
    test::CreateSqliteDatabase(db_, test::ReadFile(test::SourcePath("db/demo_data.sql")));
    out_ = dir_.File("out");
    std::filesystem::create_directory(out_);
  }
  RunResult Print(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "SOURCE_DATE_EPOCH=1714642200",
                                     test::KrwProgram(),
                                     "print",
                                     "--db",
                                     db_,
                                     "--param",
                                     "pDataInicial=01/01/2024",
                                     "--param",
                                     "pDataFinal=31/12/2024"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::Run(argv);
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  test::TempDir dir_;
  std::string db_;
  std::string out_;
};

TEST_F(SplitTest, EachCompanyGetsItsOwnCompleteStatement) {
  const RunResult run = Print({"--split", "empresa", "--output-dir", out_, "--format", "text"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string first = "1-Construtora_Horizonte_Ltda.txt";
  const std::string second = "2-Incorporadora_Vale_Verde_S.A.txt";
  EXPECT_EQ(Files(), (std::set<std::string>{first, second}));
  EXPECT_EQ(run.out, out_ + "/" + first + "\n" + out_ + "/" + second + "\n");
  for (const auto& [file, company] : {std::pair{first, "1"}, std::pair{second, "2"}}) {
    SCOPED_TRACE(file);
    const RunResult alone =
        Print({"--param", std::string("pCodigoEmpresa=") + company, "--format", "text"});
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    const std::string text = test::ReadFile(out_ + "/" + file);
    EXPECT_EQ(text, alone.out);
    EXPECT_NE(text.find("Página 1 de "), std::string::npos);
  }
}

TEST_F(SplitTest, TheFiltersChooseTheCompaniesAndAnEmptyOneGetsNoFile) {
  const RunResult two = Print({"--split", "empresa", "--output-dir", out_, "--format", "pdf",
                               "--param", "pCodigoEmpresa=2-9"});
  ASSERT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(Files(), std::set<std::string>{"2-Incorporadora_Vale_Verde_S.A.pdf"});
  std::filesystem::remove_all(out_);
  std::filesystem::create_directory(out_);
  const RunResult none = Print({"--split", "empresa", "--output-dir", out_, "--param",
                                "pDataInicial=01/01/2030", "--param", "pDataFinal=31/01/2030"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_TRUE(Files().empty());
}

TEST_F(SplitTest, WrongCombinationsAreUsageErrorsAndAMissingFolderIsAFailure) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const std::string usage = " (use 'krw print --help')\n";
  const std::vector<Case> cases = {
      {{"--split", "empresa"},
       2,
       "krw print: --split empresa precisa de --output-dir PASTA" + usage},
      {{"--output-dir", out_}, 2, "krw print: --output-dir vai com --split empresa" + usage},
      {{"--split", "estab", "--output-dir", out_},
       2,
       "krw print: --split aceita só 'empresa', não 'estab'" + usage},
      {{"--split", "empresa", "--output-dir", out_, "--output", dir_.File("x.pdf")},
       2,
       "krw print: --split empresa grava em --output-dir, não em --output" + usage},
      {{"--split", "empresa", "--output-dir", dir_.File("missing")},
       1,
       "krw: a pasta de saída '" + dir_.File("missing") + "' não existe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult run = Print(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Files().empty());
  }
}

}  // namespace
}  // namespace krw
