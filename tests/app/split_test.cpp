// --split empresa: one complete file per company of the selection, each the same statement as a
// print of that company alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/environment.h"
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
    return test::PrintYear(db_, extra);
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // Every file of `folder` with its content.
  static std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      contents[entry.path().filename().string()] = test::ReadFile(entry.path().string());
    }
    return contents;
  }
  // One date of issue for every print, so that a second ticking between two prints changes
  // nothing.
  const test::EnvironmentScope epoch_{"SOURCE_DATE_EPOCH", "1714642200"};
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
      {{"--jobs", "2"}, 2, "krw print: --jobs vai com --split empresa" + usage},
      {{"--split", "empresa", "--output-dir", out_, "--jobs", "0"},
       2,
       "krw print: --jobs espera um número de 1 a 64, não '0'" + usage},
      {{"--split", "empresa", "--output-dir", out_, "--jobs", "65"},
       2,
       "krw print: --jobs espera um número de 1 a 64, não '65'" + usage},
      {{"--split", "empresa", "--output-dir", out_, "--jobs", "-3"},
       2,
       "krw print: --jobs espera um número de 1 a 64, não '-3'" + usage},
      // A folder that cannot be made (a file stands where it would go) is a failure.
      {{"--split", "empresa", "--output-dir", out_ + "/file/sub"},
       1,
       "krw: não foi possível criar a pasta de saída '" + out_ + "/file/sub': "},
  };
  test::WriteFile(out_ + "/file", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult run = Print(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // The system's reason, in its own words, follows a message that ends in ": ".
    if (c.message.size() > 2 && c.message.substr(c.message.size() - 2) == ": ") {
      EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    } else {
      EXPECT_EQ(run.err, c.message);
    }
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Files(), std::set<std::string>{"file"});
  }
}

// The output folder is made when missing; a long company name is cut to a file name of at most
// 100 bytes at a character's boundary; stdout lists the files as they are named; a selection
// that prints nothing says so in one line, with exit 0.
TEST_F(SplitTest, TheFolderIsMadeLongNamesAreCutAndAnEmptySelectionSaysSo) {
  std::string long_name;
  for (int i = 0; i < 60; ++i) long_name += "Ação ";  // 6 bytes each: over 255 in all
  test::ExecuteSqlite(db_, "UPDATE EMPRESA SET NOME = '" + long_name + "' WHERE CODIGOEMPRESA = 1");
  const std::string folder = dir_.File("new/month-end");
  const RunResult run = Print({"--split", "empresa", "--output-dir", folder, "--format", "text"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> listed;
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    listed.push_back(run.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(listed.size(), 2u) << run.out;
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    on_disk.insert(folder + "/" + entry.path().filename().string());
  }
  EXPECT_EQ(on_disk, std::set<std::string>(listed.begin(), listed.end()));
  const std::string first = listed[0].substr(folder.size() + 1);
  EXPECT_LE(first.size(), 100u) << first;
  EXPECT_GE(first.size(), 90u) << first;
  EXPECT_EQ(first.rfind("1-A", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.size() - 4), ".txt");
  // Whole characters only: the name is valid UTF-8 ("ç" and "ã" are two bytes each).
  const std::string stem = first.substr(0, first.size() - 4);
  const std::size_t last_lead = stem.find_last_of("\xC3");
  if (last_lead != std::string::npos) {
    EXPECT_LT(last_lead + 1, stem.size()) << stem;
  }

  const RunResult none = Print({"--split", "empresa", "--output-dir", out_, "--param",
                                "pCodigoEmpresa=9"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "krw: aviso: nada a imprimir: nenhuma unidade da empresa 9 no período\n");
  EXPECT_TRUE(Files().empty());
  // The same for a print of its own, which still writes its statement with the no-data text.
  const RunResult alone = Print({"--param", "pCodigoEmpresa=9", "--format", "text"});
  EXPECT_EQ(alone.exit_code, 0);
  EXPECT_EQ(alone.err, "krw: aviso: nada a imprimir: nenhuma unidade da empresa 9 no período\n");
  EXPECT_NE(alone.out.find("Nenhuma unidade imobiliária"), std::string::npos);
  const RunResult filtered = Print({"--param", "pCodigoEstab=77", "--format", "csv"});
  EXPECT_EQ(filtered.exit_code, 0);
  EXPECT_EQ(filtered.err,
            "krw: aviso: nada a imprimir: nenhuma unidade no período e nos filtros informados\n");
}

// Companies 1..`companies`, two establishments each, a few units with receipts, incurred and
// budgeted costs over two months; `infinite_company`'s last unit has a PIS that is not a finite
// number (0: none).
std::string ManyCompanies(int companies, int infinite_company) {
  std::string sql;
  for (int c = 1; c <= companies; ++c) {
    const std::string co = std::to_string(c);
    sql += "INSERT INTO EMPRESA VALUES (" + co + ", 'Empresa " + co + " Ltda.', '1234567800019" +
           std::to_string(c % 10) + "');\n";
    for (int e = 1; e <= 2; ++e) {
      const std::string es = std::to_string(e);
      sql += "INSERT INTO ESTABELECIMENTO VALUES (" + co + ", " + es + ", 'Filial " + es +
             "', '12345678000" + std::to_string(100 + e) + "');\n";
      for (int u = 1; u <= 3; ++u) {
        const std::string key = co + ", " + es + ", " + std::to_string(e * 100 + u);
        sql += "INSERT INTO EFDUNIDIMOBILIARIA VALUES (" + key + ", 'Residencial " + co +
               "', '2670553494" + std::to_string(u) + "', '2023-05-10', '0" +
               std::to_string(1 + u % 3) + "', '04');\n";
        for (int month = 1; month <= 2; ++month) {
          const std::string day = "'2024-0" + std::to_string(month) + "-01'";
          const std::string value = std::to_string(1000 * c + 10 * u + month) + ".25";
          const bool infinite = c == infinite_company && e == 2 && u == 3 && month == 2;
          sql += "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (" + key + ", " + day + ", " + value +
                 ", " + value + ", 1, " + (infinite ? "9e999" : "6.50") + ", 1, 30.00);\n";
          sql += "INSERT INTO EFDUNIDIMOBCUSTOINC VALUES (" + key + ", " + day + ", " + value +
                 ", 1, 2.60, 1, 12.00);\n";
          sql += "INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (" + key + ", " + day + ", 1, " + value +
                 ", " + value + ", 1, 1.30, 1, 6.00);\n";
        }
      }
    }
  }
  return sql;
}

// The companies printed at once give the files, the listing and the warnings that printing them
// one at a time gives, byte for byte, in every format.
TEST_F(SplitTest, PrintingTheCompaniesInParallelGivesTheSameFiles) {
  test::CreateSqliteDatabase(db_ = dir_.File("many.db"), ManyCompanies(7, 0));
  for (const char* format : {"text", "pdf", "html", "csv", "trace"}) {
    SCOPED_TRACE(format);
    std::map<std::string, std::string> expected;
    std::string expected_out;
    for (const char* jobs : {"1", "3", "7"}) {
      SCOPED_TRACE(std::string("--jobs ") + jobs);
      std::filesystem::remove_all(out_);
      std::filesystem::create_directory(out_);
      const RunResult run =
          Print({"--split", "empresa", "--output-dir", out_, "--format", format, "--jobs", jobs});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      if (std::string(jobs) == "1") {
        expected = Contents(out_);
        expected_out = run.out;
        ASSERT_EQ(expected.size(), 7u);
        continue;
      }
      EXPECT_EQ(run.out, expected_out);
      EXPECT_TRUE(Contents(out_) == expected);
    }
  }
}

// A company that fails stops the run with its own message, as printing one at a time does; no
// file is left half written, and every file that is there is its company's complete statement.
TEST_F(SplitTest, AFailureInParallelLeavesOnlyWholeFilesAndItsMessage) {
  test::CreateSqliteDatabase(db_ = dir_.File("many.db"), ManyCompanies(9, 4));
  std::filesystem::create_directory(dir_.File("alone"));
  const RunResult alone = Print({"--split", "empresa", "--output-dir", dir_.File("alone"),
                                 "--format", "text", "--param", "pCodigoEmpresa=1-3;5-9"});
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  const std::map<std::string, std::string> whole = Contents(dir_.File("alone"));
  ASSERT_EQ(whole.size(), 8u);

  std::string sequential_err;
  for (const char* jobs : {"1", "2", "5", "9"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directory(out_);
    const RunResult run =
        Print({"--split", "empresa", "--output-dir", out_, "--format", "text", "--jobs", jobs});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    if (sequential_err.empty()) sequential_err = run.err;
    EXPECT_NE(run.err.find("PIS"), std::string::npos) << run.err;
    EXPECT_EQ(run.err, sequential_err);
    for (const auto& [name, content] : Contents(out_)) {
      SCOPED_TRACE(name);
      ASSERT_EQ(whole.count(name), 1u);
      EXPECT_TRUE(content == whole.at(name));
    }
  }
}

}  // namespace
}  // namespace krw
