// Datasets as the statement uses them, loaded from a real database on every backend: field types
// and null reads, the cursor at the end, name lookup, and ranges on the client datasets.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "support/fixture_db.h"
#include "support/throw_message.h"

namespace krw {
namespace {

// Units 1..3 of company 1, estab 1 and unit 1 of estab 2; the cost rows of unit 2 come in two
// months, two rows in February whose SEQUENCIA orders them against their insertion order.
const char* const kRows = R"(
INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 1, 'Alfa', '111', '2023-05-10 13:14:15', '01', '04');
INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 2, NULL, NULL, NULL, NULL, NULL);
INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (1, 1, 2, '2024-02-01', 2, 20.5, 20, 1, 0.13, 1, 0.6);
INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (1, 1, 2, '2024-02-01', 1, 10.25, 10, 1, 0.07, 1, 0.3);
INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (1, 1, 2, '2024-01-01', 1, 5, 5, 9, NULL, 9, NULL);
INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (1, 1, 1, '2024-02-01', 1, 1, 1, 1, 1, 1, 1);
INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (1, 1, 3, '2024-02-01', 1, 3, 3, 1, 1, 1, 1);
INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (1, 2, 1, '2024-02-01', 1, 4, 4, 1, 1, 1, 1);
)";

const char* const kBudgeted =
    "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLCUSORCAJU, VLBCCRED, CSTPIS, "
    "VLCREDPISUTIL, CSTCOFINS, VLCREDCOFINSUTIL FROM EFDUNIDIMOBCUSTOORC  Order by CODIGOEMPRESA, "
    "CODIGOESTAB, NUMCADIMOB, COMPRECEB, SEQUENCIA";

class DatasetTest : public ::testing::TestWithParam<test::Backend> {
 protected:
  void SetUp() override {
    KRW_SKIP_UNLESS_AVAILABLE(GetParam());
    connection_ = OpenConnection(test::CreateFixture(GetParam(), dir_, "dataset", kRows));
  }
  std::unique_ptr<TkClientDataSet> Budgeted() {
    return AsClientDataSet(
        ExecutarSQL(kBudgeted, nullptr, true, false, 10, "", connection_.get(), true));
  }
  // The VLCUSORCAJU values of the rows from the cursor to the end of the range.
  static std::vector<double> Walk(TkClientDataSet& dataset) {
    std::vector<double> values;
    for (; !dataset.Eof(); dataset.Next()) values.push_back(dataset.Fields(4)->AsFloat());
    return values;
  }

  test::TempDir dir_;
  std::unique_ptr<TkSQLConnection> connection_;
};

TEST_P(DatasetTest, FieldsAreTypedByTheDeclaredColumnsAndNullsReadAsZeroOrEmpty) {
  auto master = ExecutarSQL(
      "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, CPFCNPJADQU, DTOPER, INDOPER, "
      "UNIDIMOB FROM EFDUNIDIMOBILIARIA Order by CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB",
      nullptr, false, true, -1, "", connection_.get(), true);
  ASSERT_EQ(master->FieldCount(), 8);
  EXPECT_EQ(master->Fields(0)->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(master->Fields(3)->DataType(), TFieldType::ftString);
  EXPECT_EQ(master->Fields(5)->DataType(), TFieldType::ftDate);
  master->First();
  EXPECT_EQ(master->Fields(1)->AsString(), "1");
  EXPECT_EQ(master->Fields(3)->AsString(), "Alfa");
  // A DATE is the day: a time of day stored with it is dropped.
  EXPECT_EQ(master->Fields(5)->AsString(), "10/05/2023");
  EXPECT_EQ(master->Fields(5)->AsDateTime(), EncodeDate(2023, 5, 10));
  master->Next();
  EXPECT_FALSE(master->Eof());
  for (int i = 3; i < 8; ++i) {
    EXPECT_TRUE(master->Fields(i)->IsNull());
    EXPECT_EQ(master->Fields(i)->AsString(), "");
  }
  // Next on the last row sets Eof and leaves the row readable.
  master->Next();
  EXPECT_TRUE(master->Eof());
  EXPECT_EQ(master->Fields(2)->AsInteger(), 2);

  auto budgeted = Budgeted();
  EXPECT_EQ(budgeted->Fields(4)->DataType(), TFieldType::ftFloat);
  EXPECT_EQ(budgeted->Fields(3)->DataType(), TFieldType::ftDate);
  const int64_t unit2[] = {1, 1, 2};
  budgeted->SetRangeKeys(unit2, 3, nullptr);
  EXPECT_EQ(budgeted->Fields(4)->AsFloat(), 5);
  EXPECT_EQ(budgeted->Fields(6)->AsString(), "9");
  EXPECT_EQ(budgeted->Fields(7)->AsFloat(), 0);  // NULL amount
  EXPECT_EQ(budgeted->Fields(7)->AsString(), "");
}

TEST_P(DatasetTest, RangesHoldExactlyTheRowsOfTheirKeysInTheStatementsOrder) {
  auto budgeted = Budgeted();
  EXPECT_EQ(budgeted->IndexFields(), (std::vector<int>{0, 1, 2, 3}));
  const TDateTime february = EncodeDate(2024, 2, 1);
  const int64_t unit2[] = {1, 1, 2};
  struct Case {
    const char* name;
    std::vector<int64_t> keys;
    const TDateTime* month;
    std::vector<double> expected;
  };
  const TDateTime march = EncodeDate(2024, 3, 1);
  const std::vector<Case> cases = {
      {"unit 2, all months", {1, 1, 2}, nullptr, {5, 10.25, 20.5}},
      {"unit 2, February by SEQUENCIA", {1, 1, 2}, &february, {10.25, 20.5}},
      {"unit 2, a month without rows", {1, 1, 2}, &march, {}},
      {"unit 1: not the next unit's rows", {1, 1, 1}, &february, {1}},
      {"unit 3, the last of its estab", {1, 1, 3}, nullptr, {3}},
      {"the same unit number in the next estab", {1, 2, 1}, nullptr, {4}},
      {"a unit without rows", {1, 1, 9}, nullptr, {}},
      {"before every row", {0, 0, 0}, nullptr, {}},
      {"after every row", {9, 9, 9}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    budgeted->SetRangeKeys(c.keys.data(), 3, c.month);
    EXPECT_EQ(budgeted->IsEmpty(), c.expected.empty());
    EXPECT_EQ(Walk(*budgeted), c.expected);
    // The same range again puts the cursor back on its first row.
    budgeted->SetRangeKeys(c.keys.data(), 3, c.month);
    EXPECT_EQ(Walk(*budgeted), c.expected);
    // The general form finds the same rows.
    std::vector<Variant> values;
    for (int64_t key : c.keys) values.push_back(Variant::Integer(key));
    if (c.month != nullptr) values.push_back(Variant::DateTime(*c.month));
    budgeted->SetRange(values, values);
    EXPECT_EQ(Walk(*budgeted), c.expected);
  }
  budgeted->SetRangeKeys(unit2, 3, &february);
  budgeted->CancelRange();
  EXPECT_EQ(budgeted->RecordCount(), 6u);
  EXPECT_EQ(Walk(*budgeted), (std::vector<double>{1, 5, 10.25, 20.5, 3, 4}));
}

TEST_P(DatasetTest, NameLookupFindsTheFirstOfEqualNamesAndNamesAMissingOne) {
  auto incurred = AsClientDataSet(
      ExecutarSQL("SELECT CODIGOEMPRESA, VLBCCUSINC, VLBCCUSINC FROM EFDUNIDIMOBCUSTOINC Order by "
                  "CODIGOEMPRESA",
                  nullptr, true, false, 10, "", connection_.get(), true));
  EXPECT_EQ(incurred->FieldByName("VLBCCUSINC")->Index(), 1);
  EXPECT_EQ(incurred->FieldByName("vlbccusinc")->Index(), 1);
  KRW_EXPECT_THROW_MSG(incurred->FieldByName("VLCREDPISDESC"), Exception,
                       "Campo 'VLCREDPISDESC' não encontrado no conjunto de dados");
  KRW_EXPECT_THROW_MSG(static_cast<TDataSet&>(*incurred).FieldByName("X"), Exception,
                       "Campo 'X' não encontrado");
  // An empty result still has its fields; its reads are those of nulls.
  EXPECT_TRUE(incurred->IsEmpty());
  EXPECT_TRUE(incurred->Eof());
  EXPECT_EQ(incurred->Fields(1)->AsFloat(), 0);
}

TEST_P(DatasetTest, StatementsThatWouldWriteAreRefused) {
  for (const char* statement :
       {"DELETE FROM EFDUNIDIMOBILIARIA", "UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP = 'x'",
        "SELECT 1; DELETE FROM EFDUNIDIMOBILIARIA"}) {
    SCOPED_TRACE(statement);
    EXPECT_THROW(ExecutarSQL(statement, nullptr, false, true, -1, "", connection_.get(), true),
                 EDatabaseError);
  }
  auto master = ExecutarSQL("SELECT count(*) FROM EFDUNIDIMOBILIARIA", nullptr, false, true, -1, "",
                            connection_.get(), true);
  EXPECT_EQ(master->Fields(0)->AsInteger(), 2);
}

TEST_P(DatasetTest, ADatabaseErrorNamesTheStatementOnOneLine) {
  try {
    ExecutarSQL("SELECT NOPE\r\nFROM EFDUNIDIMOBILIARIA", nullptr, false, true, -1, "",
                connection_.get(), true);
    FAIL() << "no exception";
  } catch (const EDatabaseError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_NE(message.find("; instrução: SELECT NOPE FROM EFDUNIDIMOBILIARIA"), std::string::npos)
        << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, DatasetTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

TEST(SqliteConnectionTest, OpensOnlyExistingDatabasesAndNeverCreatesOne) {
  test::TempDir dir;
  const std::string missing = dir.File("missing.db");
  KRW_EXPECT_THROW_MSG(OpenConnection("sqlite:" + missing), Exception,
                       "banco de dados não encontrado: '" + missing + "'");
  EXPECT_FALSE(std::filesystem::exists(missing));
  KRW_EXPECT_THROW_MSG(OpenConnection(dir.path()), Exception,
                       "'" + dir.path() + "' é uma pasta, não um banco de dados SQLite");
  // A path is only a path: URI-like texts are not interpreted.
  const std::string odd = dir.File("odd?mode=rwc");
  EXPECT_THROW(OpenConnection("sqlite:file:" + odd), Exception);
  EXPECT_FALSE(std::filesystem::exists(odd));
}

TEST(SqliteConnectionTest, TimestampsKeepTheirTimeAndDatesDropIt) {
  test::TempDir dir;
  const std::string path = dir.File("types.db");
  test::CreateSqliteDatabase(
      path,
      "CREATE TABLE T (D DATE, TS TIMESTAMP, DT DATETIME, N NUMERIC(15,2), V VARCHAR(10), I INT);"
      "INSERT INTO T VALUES ('2024-03-31 18:30:00', '2024-03-31 18:30:05.250', '2024-01-02', "
      "'12.5', 7, '42');");
  auto connection = OpenConnection(path);
  auto row = ExecutarSQL("SELECT D, TS, DT, N, V, I, D || 'x' AS E FROM T", nullptr, false, true,
                         -1, "", connection.get(), true);
  EXPECT_EQ(row->Fields(0)->AsString(), "31/03/2024");
  EXPECT_EQ(row->Fields(1)->DataType(), TFieldType::ftDateTime);
  EXPECT_EQ(row->Fields(1)->AsString(), "31/03/2024 18:30:05");
  EXPECT_EQ(row->Fields(2)->AsString(), "02/01/2024");
  EXPECT_EQ(row->Fields(3)->AsFloat(), 12.5);
  EXPECT_EQ(row->Fields(4)->AsString(), "7");
  EXPECT_EQ(row->Fields(5)->AsInteger(), 42);
  EXPECT_EQ(row->Fields(6)->DataType(), TFieldType::ftString);
  EXPECT_EQ(row->FieldByName("E")->Index(), 6);
}

// An expression has no declared type: a whole number in its first row (an amount a NUMERIC
// column keeps as an integer) does not make it an integer field that cuts later rows' fractions.
TEST(SqliteConnectionTest, AnExpressionKeepsTheFractionsOfRowsAfterAWholeNumber) {
  test::TempDir dir;
  const std::string path = dir.File("expression.db");
  test::CreateSqliteDatabase(path,
                             "CREATE TABLE T (K INTEGER, N NUMERIC(15,2));"
                             "INSERT INTO T VALUES (1, 469000.00), (2, 12468.82), (3, NULL);");
  auto connection = OpenConnection(path);
  auto rows = ExecutarSQL("SELECT K + 0 AS K, COALESCE(N, 0) AS N FROM T ORDER BY K", nullptr,
                          false, true, -1, "", connection.get(), true);
  rows->First();
  EXPECT_EQ(rows->Fields(0)->AsInteger(), 1);
  EXPECT_EQ(rows->Fields(0)->AsString(), "1");
  EXPECT_EQ(rows->Fields(1)->AsFloat(), 469000.0);
  rows->Next();
  EXPECT_EQ(rows->Fields(1)->AsFloat(), 12468.82);
  rows->Next();
  EXPECT_EQ(rows->Fields(1)->AsFloat(), 0.0);
}

// Values a typed column cannot hold are refused with a message that shows them: a REAL beyond
// 64 bits in an INTEGER column (whose conversion would be undefined), a BLOB as its literal, and
// a text's control characters (a NUL ended the message) as '?'.
TEST(SqliteConnectionTest, ValuesATypedColumnCannotHoldAreNamedInTheError) {
  test::TempDir dir;
  const std::string path = dir.File("values.db");
  test::CreateSqliteDatabase(path, "CREATE TABLE T (I INTEGER, N NUMERIC(15,2), D DATE);");
  auto connection = OpenConnection(path);
  struct Case {
    const char* row;
    const char* message;
  };
  const Case cases[] = {
      {"1e300, 0, NULL", "valor inválido na coluna I: '1.0e+300'"},
      {"-9e999, 0, NULL", "valor inválido na coluna I: '-Inf'"},
      {"9223372036854775808.0, 0, NULL", "valor inválido na coluna I: '9.22337203685478e+18'"},
      {"x'00ff', 0, NULL", "valor inválido na coluna I: x'00FF'"},
      {"1, CAST(x'610062' AS TEXT), NULL", "valor inválido na coluna N: 'a?b'"},
      {"1, 0, '2024-01-01\n'", "valor inválido na coluna D: '2024-01-01?'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    test::ExecuteSqlite(path, std::string("DELETE FROM T; INSERT INTO T VALUES (") + c.row + ");");
    try {
      ExecutarSQL("SELECT I, N, D FROM T", nullptr, false, true, -1, "", connection.get(), true);
      ADD_FAILURE() << "no exception";
    } catch (const EDatabaseError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.substr(0, message.find("; instrução")), c.message);
    }
  }
  // A REAL within 64 bits reads as its integer part.
  test::ExecuteSqlite(path, "DELETE FROM T; INSERT INTO T VALUES (-2.5, 0, NULL);");
  auto row = ExecutarSQL("SELECT I FROM T", nullptr, false, true, -1, "", connection.get(), true);
  EXPECT_EQ(row->Fields(0)->AsInteger(), -2);
}

}  // namespace
}  // namespace krw
