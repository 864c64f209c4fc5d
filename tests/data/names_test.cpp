// The company and establishment names read for the page headers, on every backend.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/names.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

class NamesTest : public ::testing::TestWithParam<test::Backend> {};

// A table the database lacks gives no names, the other table still does; an establishment text
// names a code only when it is an integer ("02" is 2); anything else (a quote, a bare sign)
// names none and reaches no statement.
TEST_P(NamesTest, TheTablesThereGiveTheNames) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  const std::string rows =
      "INSERT INTO EMPRESA VALUES (1, '  Construtora \xC3\x81pice ', ' 1234567800019');\n"
      "INSERT INTO ESTABELECIMENTO VALUES (1, 2, 'Filial Sul', NULL);\n";
  struct Case {
    const char* name;
    std::string sql;
    bool company_named;
    bool estab_named;
  };
  const Case cases[] = {
      {"both", rows, true, true},
      {"no_company_table", rows + "DROP TABLE EMPRESA;\n", false, true},
      {"no_estab_table", rows + "DROP TABLE ESTABELECIMENTO;\n", true, false},
      {"neither", rows + "DROP TABLE EMPRESA;\nDROP TABLE ESTABELECIMENTO;\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::unique_ptr<HostConnection> connection =
        OpenConnection(test::CreateFixture(GetParam(), dir, std::string("nomes_") + c.name, c.sql));
    const NameTable names = ReadNames(*connection);
    const PartyName* company = names.Company(1);
    ASSERT_EQ(company != nullptr, c.company_named);
    if (company != nullptr) {
      EXPECT_EQ(company->name, "Construtora \xC3\x81pice");
      EXPECT_EQ(company->cnpj, "1234567800019");
    }
    EXPECT_EQ(names.Company(2), nullptr);
    for (const char* estab : {"2", "02", " 2 ", "+2"}) {
      SCOPED_TRACE(estab);
      const PartyName* named = names.Estab(1, estab);
      ASSERT_EQ(named != nullptr, c.estab_named);
      if (named != nullptr) {
        EXPECT_EQ(named->name, "Filial Sul");
        EXPECT_EQ(named->cnpj, "");
      }
    }
    for (const char* estab : {"2' OR '1'='1", "", "-", "+", "++2", "2x", "3"}) {
      SCOPED_TRACE(estab);
      EXPECT_EQ(names.Estab(1, estab), nullptr);
    }
    EXPECT_EQ(names.Estab(2, "2"), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, NamesTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

int64_t CountUnits(TkSQLConnection& connection) {
  std::unique_ptr<TDataSet> rows = ExecutarSQL("SELECT COUNT(*) FROM EFDUNIDIMOBILIARIA", nullptr,
                                               false, true, -1, "", &connection, true);
  return rows->Fields(0)->AsInteger();
}

// A print reads one snapshot of a PostgreSQL database from its first statement to its last.
// Looking for name tables that are not there must not end that read transaction: a failed
// statement would, and the print's later statements would see rows written meanwhile.
TEST(NamesOnPostgresqlTest, MissingTablesLeaveThePrintsSnapshotAlone) {
  KRW_SKIP_UNLESS_AVAILABLE(test::Backend::kPostgresql);
  test::TempDir dir;
  const std::string url = test::CreateFixture(test::Backend::kPostgresql, dir, "nomes_instantaneo",
                                              "DROP TABLE EMPRESA;\nDROP TABLE ESTABELECIMENTO;\n");
  const std::unique_ptr<HostConnection> connection = OpenConnection(url);
  ASSERT_EQ(CountUnits(*connection), 0);
  test::ExecutePostgres(
      url,
      "INSERT INTO EFDUNIDIMOBILIARIA (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, "
      "CPFCNPJADQU, DTOPER, INDOPER, UNIDIMOB) VALUES (1, 1, 1, 'E', 'C', '2024-01-02', '01', "
      "'01')");
  const NameTable names = ReadNames(*connection);
  EXPECT_EQ(names.Company(1), nullptr);
  EXPECT_EQ(CountUnits(*connection), 0);
}

}  // namespace
}  // namespace krw
