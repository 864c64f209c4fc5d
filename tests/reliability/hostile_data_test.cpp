// Databases a careless or hostile host could hold: keys wider than the report's 32-bit fields,
// amounts that are not finite numbers, totals that overflow, date-times before the day count's
// origin. A print refuses the first three with one line naming the column or the total, and keeps
// the day and time of the last.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A unit of company 1, establishment 1, with a sold row, an incurred cost and a budgeted cost in
// January 2024 — the fine part of every case below.
const char* const kFineUnit =
    "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 1101, 'Aurora', '1', '2023-01-01', '01', '04');\n"
    "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 1101, '2024-01-01', 1000, 1000, 1, 6.5, 1, 30);\n"
    "INSERT INTO EFDUNIDIMOBCUSTOINC VALUES (1, 1, 1101, '2024-01-01', 400, 1, 2.6, 1, 12);\n"
    "INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (1, 1, 1101, '2024-01-01', 1, 900, 900, 1, 5.85, 1, "
    "27);\n";

struct Case {
  const char* name;
  const char* sqlite_rows;      // added to kFineUnit on SQLite
  const char* postgresql_rows;  // the same on PostgreSQL; null where its types cannot hold it
  const char* message;          // the one line after "krw: ", compared without case; "" for exit 0
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // 2^32 + 1101 was printed with unit 1101's sales.
      {"unit key 2^32 + 1101",
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 4294968397, 'Outro', '2', '2023-01-01', '01', "
       "'04');\n"
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 4294968397, '2024-01-01', 5, 5, 1, 1, 1, 1);",
       // A host's PostgreSQL tables may hold the keys as BIGINT.
       "ALTER TABLE EFDUNIDIMOBILIARIA ALTER COLUMN NUMCADIMOB TYPE BIGINT;\n"
       "ALTER TABLE EFDUNIDIMOBVENDIDA ALTER COLUMN NUMCADIMOB TYPE BIGINT;\n"
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 4294968397, 'Outro', '2', '2023-01-01', '01', "
       "'04');\n"
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 4294968397, '2024-01-01', 5, 5, 1, 1, 1, 1);",
       "a chave NUMCADIMOB = 4294968397 não cabe em um inteiro de 32 bits"},
      // 2^63 - 1 became -1 and its rows vanished.
      {"unit key 2^63 - 1",
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 9223372036854775807, 'Outro', '2', "
       "'2023-01-01', '01', '04');",
       nullptr, "a chave NUMCADIMOB = 9223372036854775807 não cabe em um inteiro de 32 bits"},
      {"company key below -2^31",
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (-2147483649, 1, 7, 'Outro', '2', '2023-01-01', "
       "'01', '04');",
       nullptr, "a chave CODIGOEMPRESA = -2147483649 não cabe em um inteiro de 32 bits"},
      // A detail row that no unit's range would ever show counts too.
      {"establishment key of an incurred cost no unit has",
       "INSERT INTO EFDUNIDIMOBCUSTOINC VALUES (1, 4294967297, 1101, '2024-01-01', 1, 1, 1, 1, 1);",
       "ALTER TABLE EFDUNIDIMOBCUSTOINC ALTER COLUMN CODIGOESTAB TYPE BIGINT;\n"
       "INSERT INTO EFDUNIDIMOBCUSTOINC VALUES (1, 4294967297, 1101, '2024-01-01', 1, 1, 1, 1, 1);",
       "a chave CODIGOESTAB = 4294967297 não cabe em um inteiro de 32 bits"},
      {"the 32-bit bounds themselves print",
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (2147483647, -2147483648, 2147483647, 'Borda', '3', "
       "'2023-01-01', '01', '04');\n"
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (2147483647, -2147483648, 2147483647, '2024-01-01', "
       "7, 7, 1, 1, 1, 1);",
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (2147483647, -2147483648, 2147483647, 'Borda', '3', "
       "'2023-01-01', '01', '04');\n"
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (2147483647, -2147483648, 2147483647, '2024-01-01', "
       "7, 7, 1, 1, 1, 1);",
       ""},
      // An infinite amount was printed as "INF".
      {"infinite sold amount",
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 1101, '2024-02-01', 9e999, 1, 1, 1, 1, 1);",
       "ALTER TABLE EFDUNIDIMOBVENDIDA ALTER COLUMN VLTOTREC TYPE DOUBLE PRECISION;\n"
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 1101, '2024-02-01', 'Infinity', 1, 1, 1, 1, "
       "1);",
       "valor não finito na coluna VLTOTREC: Infinity"},
      {"minus infinite budgeted credit",
       "INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (1, 1, 1101, '2024-01-01', 2, 1, 1, 1, 1, 1, "
       "-9e999);",
       "ALTER TABLE EFDUNIDIMOBCUSTOORC ALTER COLUMN VLCREDCOFINSUTIL TYPE NUMERIC;\n"
       "INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (1, 1, 1101, '2024-01-01', 2, 1, 1, 1, 1, 1, "
       "'-Infinity');",
       "valor não finito na coluna VLCREDCOFINSUTIL: -Infinity"},
      {"not-a-number incurred cost", nullptr,
       "INSERT INTO EFDUNIDIMOBCUSTOINC VALUES (1, 1, 1101, '2024-02-01', 'NaN', 1, 1, 1, 1);",
       "valor não finito na coluna VLBCCUSINC: NaN"},
      // Two finite amounts whose sum is not: the total was printed as "#####".
      {"a development's total overflows",
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 1101, '2024-02-01', 1e308, 1, 1, 1, 1, 1);\n"
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 1101, '2024-03-01', 1e308, 1, 1, 1, 1, 1);",
       nullptr,
       "o total 'Total F200 Empreendimento' de VLTOTREC estourou: a soma não é um número "
       "finito"},
      // Each development's total is finite, the grand total is not.
      {"the grand total overflows",
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 1102, 'Serra', '2', '2023-01-01', '02', "
       "'04');\n"
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 1103, 'Mar', '3', '2023-01-01', '03', '04');\n"
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 1102, '2024-01-01', 1, -1.5e308, 1, 1, 1, "
       "1);\n"
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 1103, '2024-01-01', 1, -1.5e308, 1, 1, 1, 1);",
       nullptr, "o total 'Total Geral F200' de VLBCPIS estourou: a soma não é um número finito"},
  };
  return cases;
}

class HostileRowsTest : public ::testing::TestWithParam<test::Backend> {};

TEST_P(HostileRowsTest, APrintRefusesWhatItCannotPrintTrulyNamingTheColumnOrTotal) {
  const test::Backend backend = GetParam();
  KRW_SKIP_UNLESS_AVAILABLE(backend);
  test::TempDir dir;
  int index = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const char* rows = backend == test::Backend::kSqlite ? c.sqlite_rows : c.postgresql_rows;
    if (rows == nullptr) continue;
    const std::string db = test::CreateFixture(backend, dir, "hostile" + std::to_string(index++),
                                               std::string(kFineUnit) + rows);
    const test::RunResult run = test::RunTrace(
        db, {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024", "pListarInfo=0;1;2"});
    if (*c.message == '\0') {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_NE(run.out.find("\"R6\",\"value\":\"7,00\""), std::string::npos);
      continue;
    }
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "") << "nothing is written on a failed print";
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    const std::string line = Lower(run.err);
    EXPECT_EQ(line.rfind("krw: ", 0), 0u) << run.err;
    EXPECT_NE(line.find(Lower(c.message)), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, HostileRowsTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

// The statement of `table` from the schema with its NOT NULLs dropped: a host's own tables may
// allow NULL keys.
std::string NullableKeys(test::Backend backend, const std::string& table) {
  if (backend == test::Backend::kPostgresql) {
    std::string sql = "ALTER TABLE " + table;
    for (const char* column : {"CODIGOEMPRESA", "CODIGOESTAB", "NUMCADIMOB"}) {
      sql += std::string(" ALTER COLUMN ") + column + " DROP NOT NULL,";
    }
    if (table != "EFDUNIDIMOBILIARIA") sql += " ALTER COLUMN COMPRECEB DROP NOT NULL,";
    sql.back() = ';';
    return sql + "\n";
  }
  const std::string schema = test::ReadFile(test::SourcePath("db/schema.sql"));
  const std::size_t start = schema.find("CREATE TABLE " + table + " (");
  std::string create = schema.substr(start, schema.find(");", start) + 2 - start);
  for (std::size_t at; (at = create.find(" NOT NULL")) != std::string::npos;) create.erase(at, 9);
  create.replace(0, 13 + table.size(), "CREATE TABLE NULLABLE");
  return create + "\nINSERT INTO NULLABLE SELECT * FROM " + table + ";\nDROP TABLE " + table +
         ";\nALTER TABLE NULLABLE RENAME TO " + table + ";\n";
}

// A unit whose CODIGOESTAB was NULL printed with establishment 0's sales: read as 0, a NULL key
// puts a row under another unit. Any NULL key of a row the statements return is refused.
TEST_P(HostileRowsTest, ANullKeyIsRefusedNamingTheColumn) {
  const test::Backend backend = GetParam();
  KRW_SKIP_UNLESS_AVAILABLE(backend);
  test::TempDir dir;
  struct NullCase {
    const char* table;
    const char* rows;
    const char* column;
  };
  const NullCase cases[] = {
      {"EFDUNIDIMOBILIARIA",
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, NULL, 1102, 'Outro', '2', '2023-01-01', '01', "
       "'04');\n"
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 0, 1102, 'Outro', '2', '2023-01-01', '01', "
       "'04');\n"
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 0, 1102, '2024-01-01', 5, 5, 1, 1, 1, 1);",
       "CODIGOESTAB"},
      {"EFDUNIDIMOBILIARIA",
       "INSERT INTO EFDUNIDIMOBILIARIA VALUES (NULL, 1, 1102, 'Outro', '2', '2023-01-01', '01', "
       "'04');",
       "CODIGOEMPRESA"},
      {"EFDUNIDIMOBVENDIDA",
       "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, NULL, '2024-01-01', 5, 5, 1, 1, 1, 1);",
       "NUMCADIMOB"},
      {"EFDUNIDIMOBCUSTOINC",
       "INSERT INTO EFDUNIDIMOBCUSTOINC VALUES (1, NULL, 1101, '2024-01-01', 1, 1, 1, 1, 1);",
       "CODIGOESTAB"},
      {"EFDUNIDIMOBCUSTOORC",
       "INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (NULL, 1, 1101, '2024-01-01', 2, 1, 1, 1, 1, 1, "
       "1);",
       "CODIGOEMPRESA"},
  };
  int index = 0;
  for (const NullCase& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.column);
    const std::string db =
        test::CreateFixture(backend, dir, "null_key" + std::to_string(index++),
                            std::string(kFineUnit) + NullableKeys(backend, c.table) + c.rows);
    const test::RunResult run = test::RunTrace(
        db, {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024", "pListarInfo=0;1;2"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // PostgreSQL names the columns in lower case.
    EXPECT_NE(Lower(run.err).find(Lower(std::string("a chave ") + c.column + " é null")),
              std::string::npos)
        << run.err;
  }
}

// Before 1899-12-30 the day number is negative and the time of day is taken away from it:
// 1899-12-29 06:00 is -1.25 and prints as itself (it printed as 30/12/1899 18:00:00).
class EarlyDateTimeTest : public ::testing::TestWithParam<test::Backend> {};

TEST_P(EarlyDateTimeTest, KeepsItsDayAndTimeOfDay) {
  const test::Backend backend = GetParam();
  KRW_SKIP_UNLESS_AVAILABLE(backend);
  struct DateCase {
    const char* stored;
    double value;
    const char* shown;
  };
  const DateCase cases[] = {
      {"1800-01-01 23:59:59", -36522 - (86399.0 / 86400), "01/01/1800 23:59:59"},
      {"1899-12-29 00:00:00", -1, "29/12/1899"},
      {"1899-12-29 06:00:00", -1.25, "29/12/1899 06:00:00"},
      {"1899-12-30 06:00:00", 0.25, "30/12/1899 06:00:00"},
      {"1899-12-31 18:00:00", 1.75, "31/12/1899 18:00:00"},
  };
  std::string rows = "CREATE TABLE MOMENTOS (K INTEGER, D TIMESTAMP);\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    rows += "INSERT INTO MOMENTOS VALUES (" + std::to_string(i) + ", '" + cases[i].stored + "');\n";
  }
  test::TempDir dir;
  const std::unique_ptr<TkSQLConnection> connection =
      OpenConnection(test::CreateFixture(backend, dir, "early_dates", rows));
  std::unique_ptr<TDataSet> read = ExecutarSQL("SELECT D FROM MOMENTOS ORDER BY K", nullptr, false,
                                               true, -1, "", connection.get(), true);
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_FALSE(read->Eof());
    EXPECT_NEAR(read->Fields(0)->AsDateTime(), c.value, 1e-9);
    EXPECT_EQ(read->Fields(0)->AsString(), c.shown);
    read->Next();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, EarlyDateTimeTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

}  // namespace
}  // namespace krw
