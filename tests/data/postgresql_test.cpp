// The PostgreSQL backend against a real server (KRW_TEST_PG_URL, started by
// scripts/with-postgres.sh): field types and values, batches of the cursor, the period bounds on
// DATE and TIMESTAMP columns, filter texts that try to change a statement, the read-only
// snapshot, and every failure as its one-line message.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/platform.h"
#include "krw/util.h"
#include "support/environment.h"
#include "support/fixture_db.h"
#include "support/throw_message.h"

namespace krw {
namespace {

const char* ServerUrl() {
  const char* url = std::getenv("KRW_TEST_PG_URL");
  return url != nullptr && *url != '\0' ? url : nullptr;
}

#define SKIP_WITHOUT_SERVER() \
  if (ServerUrl() == nullptr) GTEST_SKIP() << "KRW_TEST_PG_URL is not set"

// "127.0.0.1:PORT" of the test server's URL.
std::string ServerPlace() {
  std::string url = ServerUrl();
  url.erase(0, url.find('@') + 1);
  return url.substr(0, url.find('/'));
}

// The test server's URL with another user and database.
std::string UrlFor(const std::string& user, const std::string& database) {
  return "postgresql://" + user + "@" + ServerPlace() + "/" + database;
}

std::unique_ptr<TDataSet> Select(TkSQLConnection& connection, const std::string& statement) {
  return ExecutarSQL(statement, nullptr, false, true, -1, "", &connection, true);
}

using test::EnvironmentScope;

// ---------------------------------------------------------------------------------------------
// Types and values

constexpr const char* kTypesSql = R"sql(
CREATE TABLE TIPOS (K INTEGER, I2 SMALLINT, I4 INTEGER, I8 BIGINT, N NUMERIC(15,2), F4 REAL,
  F8 DOUBLE PRECISION, D DATE, TS TIMESTAMP, TSTZ TIMESTAMPTZ, T TEXT, V VARCHAR(10), C CHAR(4),
  B BOOLEAN);
INSERT INTO TIPOS VALUES
  (1, -32768, 2147483647, 9223372036854775807, 1234567.89, 0.5, 0.1, '2024-02-29',
   '2024-03-31 18:30:05.123456', '2024-03-31 18:30:00+00', 'Edifício ''Central''', 'ab', 'xy',
   true),
  (2, NULL, NULL, -9223372036854775808, -0.01, NULL, NULL, '1899-12-29', '1899-12-29 06:00:00',
   NULL, NULL, NULL, NULL, NULL),
  (3, 0, 0, 0, NULL, 'NaN', 'Infinity', NULL, NULL, NULL, '', '', '', false);
)sql";

class PostgresqlTypesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ServerUrl() == nullptr) return;
    // The session's time zone is fixed so that the wall-clock time of a timestamptz is known.
    url_ = new std::string(test::CreatePostgresFixture("tipos", kTypesSql) +
                           "?options=-c%20TimeZone%3DAmerica/Sao_Paulo");
  }
  static void TearDownTestSuite() {
    delete url_;
    url_ = nullptr;
  }
  void SetUp() override {
    SKIP_WITHOUT_SERVER();
    connection_ = OpenConnection(*url_);
    rows_ = Select(*connection_, "SELECT * FROM TIPOS ORDER BY K");
  }

  static std::string* url_;
  std::unique_ptr<TkSQLConnection> connection_;
  std::unique_ptr<TDataSet> rows_;
};
std::string* PostgresqlTypesTest::url_ = nullptr;

TEST_F(PostgresqlTypesTest, FieldTypesFollowTheResultTypes) {
  struct Case {
    const char* field;
    TFieldType type;
  };
  const Case cases[] = {
      {"I2", TFieldType::ftInteger},    {"I4", TFieldType::ftInteger},
      {"I8", TFieldType::ftInteger},    {"N", TFieldType::ftFloat},
      {"F4", TFieldType::ftFloat},      {"F8", TFieldType::ftFloat},
      {"D", TFieldType::ftDate},        {"TS", TFieldType::ftDateTime},
      {"TSTZ", TFieldType::ftDateTime}, {"T", TFieldType::ftString},
      {"V", TFieldType::ftString},      {"C", TFieldType::ftString},
      {"B", TFieldType::ftString},
  };
  ASSERT_EQ(rows_->FieldCount(), 14);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(rows_->FieldByName(c.field)->DataType(), c.type);
  }
  // Unquoted names come back folded to lower case; fields are found whatever the case.
  EXPECT_EQ(rows_->Fields(1)->FieldName(), "i2");
}

TEST_F(PostgresqlTypesTest, ValuesReadAsTheirTypes) {
  const TDataSet& r = *rows_;
  ASSERT_EQ(r.RecordCount(), 3u);
  rows_->First();
  EXPECT_EQ(r.FieldByName("I2")->AsInteger(), -32768);
  EXPECT_EQ(r.FieldByName("I4")->AsInteger(), 2147483647);
  EXPECT_EQ(r.FieldByName("I8")->AsInteger(), INT64_MAX);
  EXPECT_EQ(r.FieldByName("N")->AsFloat(), 1234567.89);
  EXPECT_EQ(r.FieldByName("F4")->AsFloat(), 0.5);
  EXPECT_EQ(r.FieldByName("F8")->AsFloat(), 0.1);  // read back exactly, not to 15 digits
  EXPECT_EQ(r.FieldByName("D")->AsDateTime(), EncodeDate(2024, 2, 29));
  EXPECT_EQ(r.FieldByName("D")->AsString(), "29/02/2024");
  EXPECT_EQ(r.FieldByName("TS")->AsString(), "31/03/2024 18:30:05");
  EXPECT_EQ(DecodeDateTime(r.FieldByName("TS")->AsDateTime()).millisecond, 123);
  EXPECT_EQ(r.FieldByName("TSTZ")->AsString(), "31/03/2024 15:30:00");  // at -03:00
  EXPECT_EQ(r.FieldByName("T")->AsString(), "Edifício 'Central'");
  EXPECT_EQ(r.FieldByName("V")->AsString(), "ab");
  EXPECT_EQ(r.FieldByName("C")->AsString(), "xy  ");  // CHAR(4) keeps its padding
  EXPECT_EQ(r.FieldByName("B")->AsString(), "t");

  rows_->Next();
  EXPECT_EQ(r.FieldByName("I8")->AsInteger(), INT64_MIN);
  EXPECT_EQ(r.FieldByName("N")->AsFloat(), -0.01);
  // Before the epoch the time of day still counts forward from midnight.
  EXPECT_EQ(r.FieldByName("D")->AsDateTime(), -1.0);
  EXPECT_EQ(r.FieldByName("TS")->AsDateTime(), -1.25);
  EXPECT_EQ(r.FieldByName("TS")->AsString(), "29/12/1899 06:00:00");
}

TEST_F(PostgresqlTypesTest, NullsReadAsZeroAndEmptyText) {
  rows_->First();
  rows_->Next();
  for (const char* field : {"I2", "I4", "F4", "F8", "TSTZ", "T", "V", "C", "B"}) {
    SCOPED_TRACE(field);
    const TField* f = rows_->FieldByName(field);
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(f->AsString(), "");
    EXPECT_EQ(f->AsFloat(), 0.0);
  }
  rows_->Next();
  EXPECT_TRUE(rows_->FieldByName("N")->IsNull());
  EXPECT_TRUE(rows_->FieldByName("D")->IsNull());
  EXPECT_FALSE(rows_->FieldByName("T")->IsNull());  // an empty text is not a null
  EXPECT_EQ(rows_->FieldByName("I2")->AsInteger(), 0);
  EXPECT_FALSE(rows_->FieldByName("I2")->IsNull());
}

// Numeric texts read as the nearest double, as the general parser reads them, on the short path
// (up to 15 digits) and past it.
TEST(PostgresqlNumbersTest, DecimalsReadAsTheNearestDouble) {
  SKIP_WITHOUT_SERVER();
  const std::unique_ptr<TkSQLConnection> connection = OpenConnection(ServerUrl());
  const char* const texts[] = {"0.1",
                               "-0.01",
                               "2.675",
                               "1234567.89",
                               "9999999999999.99",
                               "-99999999999.999",
                               "0.000000000001",
                               "123456789012345.6",
                               "12345678901234567890.12",
                               "1e-30",
                               "NaN"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::unique_ptr<TDataSet> row =
        Select(*connection, std::string("SELECT CAST('") + text + "' AS NUMERIC) AS N, CAST('" +
                                text + "' AS DOUBLE PRECISION) AS F");
    const double expected = std::strtod(text, nullptr);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(row->Fields(0)->AsFloat()));
      continue;
    }
    EXPECT_EQ(row->Fields(0)->AsFloat(), expected);
    EXPECT_EQ(row->Fields(1)->AsFloat(), expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Batches: the rows arrive through a cursor in batches; none is lost or repeated at a batch's
// edge, and an empty result still has its fields.

TEST(PostgresqlBatchesTest, EveryRowArrivesOnceInOrder) {
  SKIP_WITHOUT_SERVER();
  const std::unique_ptr<TkSQLConnection> connection = OpenConnection(ServerUrl());
  for (const int count : {0, 1, 8191, 8192, 8193, 16384, 30000}) {
    SCOPED_TRACE(count);
    std::unique_ptr<TDataSet> rows =
        Select(*connection,
               "SELECT g AS N, CASE WHEN g % 1000 = 0 THEN NULL ELSE 'r' || g END AS T "
               "FROM generate_series(1, " +
                   std::to_string(count) + ") AS g ORDER BY g");
    ASSERT_EQ(rows->FieldCount(), 2);
    ASSERT_EQ(rows->RecordCount(), static_cast<std::size_t>(count));
    int64_t expected = 1;
    int64_t nulls = 0;
    for (rows->First(); !rows->Eof(); rows->Next()) {
      ASSERT_EQ(rows->Fields(0)->AsInteger(), expected);
      if (rows->Fields(1)->IsNull()) {
        ++nulls;
      } else {
        ASSERT_EQ(rows->Fields(1)->AsString(), "r" + std::to_string(expected));
      }
      ++expected;
    }
    EXPECT_EQ(nulls, count / 1000);
  }
}

// ---------------------------------------------------------------------------------------------
// One read-only transaction per connection

constexpr const char* kFilterSql = R"sql(
CREATE TABLE ALVO (K INTEGER, NOME VARCHAR(40));
INSERT INTO ALVO VALUES (1, 'x'), (2, 'O''Brien'), (3, 'e*/'), (4, '/* c */');
)sql";

TEST(PostgresqlTransactionTest, AConnectionSeesOneSnapshotAndWritesNothing) {
  SKIP_WITHOUT_SERVER();
  const std::string url = test::CreatePostgresFixture(
      "transacao", std::string(kFilterSql) + "CREATE SEQUENCE ALVO_SEQ;");
  const std::unique_ptr<TkSQLConnection> connection = OpenConnection(url);
  EXPECT_EQ(Select(*connection, "SELECT count(*) FROM ALVO")->Fields(0)->AsInteger(), 4);
  // Another session commits a row; the print's snapshot does not move.
  test::ExecutePostgres(url, "INSERT INTO ALVO VALUES (5, 'y')");
  EXPECT_EQ(Select(*connection, "SELECT count(*) FROM ALVO")->Fields(0)->AsInteger(), 4);
  EXPECT_EQ(Select(*OpenConnection(url), "SELECT count(*) FROM ALVO")->Fields(0)->AsInteger(), 5);

  EXPECT_EQ(test::ThrownMessage([&] { Select(*connection, "SELECT nextval('alvo_seq')"); }),
            "erro do banco de dados PostgreSQL: cannot execute nextval() in a read-only "
            "transaction (SQLSTATE 25006); instrução: SELECT nextval('alvo_seq')");
}

// ---------------------------------------------------------------------------------------------
// Failures, each one line, none with a password

// Where the messages send a person for the password: the password file where libpq looks for it
// on each system.
#if defined(_WIN32)
const std::string kPasswordWhere =
    "use PGPASSWORD, %APPDATA%\\postgresql\\pgpass.conf ou o arquivo de serviço";
#else
const std::string kPasswordWhere = "use PGPASSWORD, ~/.pgpass ou o arquivo de serviço";
#endif
const std::string kPasswordRefused = "a senha não pode ir na linha de comando; " + kPasswordWhere;

TEST(PostgresqlErrorsTest, ConnectionFailuresNameThePlaceAndNoSecret) {
  SKIP_WITHOUT_SERVER();
  const std::string place = ServerPlace();
  struct Case {
    std::string url;
    std::string message;
  };
  const Case cases[] = {
      {"postgresql://krw_test@127.0.0.1:1/krw_test",
       "servidor PostgreSQL inacessível em 127.0.0.1:1: Connection refused"},
      {UrlFor("krw_test", "krw_nao_existe"),
       "banco de dados não encontrado: 'krw_nao_existe' no servidor PostgreSQL em " + place},
      {UrlFor("krw_ninguem", "krw_test"), "autenticação recusada pelo servidor PostgreSQL em " +
                                              place + " para o usuário 'krw_ninguem'"},
      {"postgresql://krw_test:segredo@" + place + "/krw_test",
       kPasswordRefused},
      {"postgres://" + place + "/krw_test?user=krw_test&password=segredo",
       kPasswordRefused},
      {"postgresql://krw_test:seg%zzredo@" + place + "/krw_test",
       kPasswordRefused},
      {"postgresql://" + place + "/krw_test?nao_existe=1",
       "endereço PostgreSQL inválido: invalid URI query parameter: \"nao_existe\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string message = test::ThrownMessage([&] { OpenConnection(c.url); });
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(message.find("segredo"), std::string::npos);
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
  // Keyword form too (OpenPostgresql takes both).
  EXPECT_EQ(test::ThrownMessage([] { OpenPostgresql("host=127.0.0.1 password=segredo dbname=x"); }),
            kPasswordRefused);
}

// The test server asks the role krw_auth (which has no password) for one on loopback.
TEST(PostgresqlErrorsTest, AuthenticationFailuresNeverShowThePassword) {
  SKIP_WITHOUT_SERVER();
  const std::unique_ptr<TkSQLConnection> probe = OpenConnection(ServerUrl());
  if (Select(*probe, "SELECT count(*) FROM pg_roles WHERE rolname = 'krw_auth'")
          ->Fields(0)
          ->AsInteger() == 0) {
    GTEST_SKIP() << "the server has no role krw_auth (scripts/with-postgres.sh makes one)";
  }
  const std::string place = ServerPlace();
  const std::string url = UrlFor("krw_auth", "krw_test");
  const EnvironmentScope no_password_file("PGPASSFILE", "/nonexistent/krw-pgpass");
  {
    const EnvironmentScope no_password("PGPASSWORD", nullptr);
    EXPECT_EQ(test::ThrownMessage([&] { OpenConnection(url); }),
              "o servidor PostgreSQL em " + place +
                  " pede a senha do usuário 'krw_auth'; " + kPasswordWhere);
  }
  {
    const EnvironmentScope wrong_password("PGPASSWORD", "senha-errada-123");
    const std::string message = test::ThrownMessage([&] { OpenConnection(url); });
    EXPECT_EQ(message, "autenticação recusada pelo servidor PostgreSQL em " + place +
                           " para o usuário 'krw_auth'");
  }
}

TEST(PostgresqlErrorsTest, RejectedStatementsCarryTheServersMessageAndTheStatement) {
  SKIP_WITHOUT_SERVER();
  const std::unique_ptr<TkSQLConnection> connection =
      OpenConnection(test::CreatePostgresFixture("erros", kFilterSql));
  struct Case {
    const char* statement;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT K FROM NAO_EXISTE",
       "tabela não encontrada: 'nao_existe'; instrução: SELECT K FROM NAO_EXISTE"},
      {"SELECT NADA FROM ALVO",
       "erro do banco de dados PostgreSQL: column \"nada\" does not exist (SQLSTATE 42703); "
       "instrução: SELECT NADA FROM ALVO"},
      {"SELECT K FROM ALVO; DELETE FROM ALVO",
       "erro do banco de dados PostgreSQL: cannot insert multiple commands into a prepared "
       "statement (SQLSTATE 42601); instrução: SELECT K FROM ALVO; DELETE FROM ALVO"},
      {"DELETE FROM ALVO",
       "erro do banco de dados PostgreSQL: syntax error at or near \"DELETE\" (SQLSTATE 42601); "
       "instrução: DELETE FROM ALVO"},
      {"WITH d AS (DELETE FROM ALVO RETURNING K) SELECT K FROM d",
       "erro do banco de dados PostgreSQL: DECLARE CURSOR must not contain data-modifying "
       "statements in WITH (SQLSTATE 0A000); instrução: WITH d AS (DELETE FROM ALVO RETURNING "
       "K) SELECT K FROM d"},
      {"SELECT K,\r\nNOME FROM ALVO WHERE K = 1 / 0",
       "erro do banco de dados PostgreSQL: division by zero (SQLSTATE 22012); instrução: SELECT "
       "K, NOME FROM ALVO WHERE K = 1 / 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(test::ThrownMessage([&] { Select(*connection, c.statement); }), c.message);
    // The connection goes on after a rejected statement.
    EXPECT_EQ(Select(*connection, "SELECT count(*) FROM ALVO")->Fields(0)->AsInteger(), 4);
  }
}

// The print's connection is cut by the server while a statement runs: the third statement waits
// on a lock that the test holds, and the test then ends that session from a second connection.
TEST(PostgresqlErrorsTest, AConnectionLostDuringAPrintFailsItWithOneLine) {
  SKIP_WITHOUT_SERVER();
  const std::string rows = test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql"));
  const std::string url = test::CreatePostgresFixture("perdida", rows + R"sql(
ALTER TABLE EFDUNIDIMOBCUSTOINC RENAME TO CUSTOINC_DADOS;
CREATE FUNCTION ESPERA() RETURNS boolean LANGUAGE plpgsql AS
  $$ BEGIN PERFORM pg_advisory_lock(4242); RETURN true; END $$;
CREATE VIEW EFDUNIDIMOBCUSTOINC AS SELECT * FROM CUSTOINC_DADOS WHERE ESPERA();
)sql");
  const std::unique_ptr<TkSQLConnection> holder = OpenConnection(url);
  Select(*holder, "SELECT pg_advisory_lock(4242)");

  test::RunResult result;
  std::thread print([&] {
    result = test::RunTrace(url, {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"});
  });
  // The session waiting on the lock is the print's.
  int64_t pid = 0;
  for (int i = 0; i < 3000 && pid == 0; ++i) {
    std::unique_ptr<TDataSet> waiting =
        Select(*holder,
               "SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND "
               "database = (SELECT oid FROM pg_database WHERE datname = current_database())");
    if (!waiting->IsEmpty()) {
      pid = waiting->Fields(0)->AsInteger();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (pid != 0) Select(*holder, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  print.join();
  ASSERT_NE(pid, 0) << "the print never waited on the lock";

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "krw: conexão com o servidor PostgreSQL perdida: terminating connection due to "
            "administrator command; instrução: SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, "
            "COMPRECEB, VLBCCUSINC, VLBCCUSINC, CSTPIS, VLCREDPISDESC, CSTCOFINS, "
            "VLCREDCOFINSDESC FROM EFDUNIDIMOBCUSTOINC Order by CODIGOEMPRESA, CODIGOESTAB, "
            "NUMCADIMOB, COMPRECEB\n");
}

TEST(PostgresqlErrorsTest, ALostConnectionRefusesTheNextStatement) {
  SKIP_WITHOUT_SERVER();
  const std::unique_ptr<TkSQLConnection> connection = OpenConnection(ServerUrl());
  // The session ends itself while its statement runs; the message is the server's.
  EXPECT_EQ(test::ThrownMessage(
                [&] { Select(*connection, "SELECT pg_terminate_backend(pg_backend_pid())"); }),
            "conexão com o servidor PostgreSQL perdida: terminating connection due to "
            "administrator command; instrução: SELECT pg_terminate_backend(pg_backend_pid())");
  EXPECT_EQ(test::ThrownMessage([&] { Select(*connection, "SELECT 1"); }),
            "conexão com o servidor PostgreSQL perdida; instrução: SELECT 1");
}

// ---------------------------------------------------------------------------------------------
// The print itself: the statement's fixture gives the same trace on both backends.

TEST(PostgresqlPrintTest, TheTraceIsTheSameAsOnSqlite) {
  SKIP_WITHOUT_SERVER();
  const std::string rows = test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql"));
  test::TempDir dir;
  const std::string sqlite = test::CreateFixture(test::Backend::kSqlite, dir, "impressao", rows);
  const std::string postgresql = test::CreatePostgresFixture("impressao", rows);
  const std::vector<std::vector<std::string>> param_sets = {
      {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"},
      {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024", "pListarInfo=0;1;2"},
      {"pDataInicial=01/02/2024", "pDataFinal=29/02/2024", "pCodigoEmpresa=1",
       "pNumCadImob=101;104", "pListarInfo=0;2", "pIndOper=01;05"},
  };
  for (const std::vector<std::string>& params : param_sets) {
    SCOPED_TRACE(params.back());
    const test::RunResult on_sqlite = test::RunTrace(sqlite, params);
    const test::RunResult on_postgresql = test::RunTrace(postgresql, params);
    ASSERT_EQ(on_sqlite.exit_code, 0) << on_sqlite.err;
    ASSERT_EQ(on_postgresql.exit_code, 0) << on_postgresql.err;
    EXPECT_GT(on_sqlite.out.size(), 0u);
    EXPECT_EQ(on_postgresql.out, on_sqlite.out);
  }
}

}  // namespace
}  // namespace krw
