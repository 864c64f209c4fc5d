// A print's statements read on connections and threads of their own: the print gives what it
// gives on one connection, byte for byte and failure for failure, reads one snapshot of the
// database however the writers around it go, and falls back to its one connection where the
// snapshot cannot be shared.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/report_library.h"
#include "krw/report.h"
#include "support/fixture_db.h"
#include "support/recording_sink.h"
#include "text/ascii.h"

namespace krw {
namespace {

const ReportLibrary& Library() {
  static const ReportLibrary* const library = new ReportLibrary(
      test::BuildPath(os::SharedLibraryFileName("kTribORDemonstracaoLucroPresumidoUnidImob")));
  return *library;
}

// The print's connection as the backends give it, with `after_open` run right after the print's
// statement number `open_index` (1: the units) has been opened.
class WatchedConnection : public HostConnection {
 public:
  explicit WatchedConnection(HostConnection* inner) : inner_(inner) {}

  void Query(const std::string& statement, TDataSet& into) override {
    inner_->Query(statement, into);
    Opened();
  }
  std::unique_ptr<RowFeed> OpenFeed(const std::string& statement, TDataSet& into) override {
    auto feed = inner_->OpenFeed(statement, into);
    Opened();
    return feed;
  }
  std::unique_ptr<RowFeed> OpenParallelFeed(const std::string& statement, TDataSet& into) override {
    auto feed = inner_->OpenParallelFeed(statement, into);
    if (feed != nullptr) Opened();
    return feed;
  }
  std::string Describe() const override { return inner_->Describe(); }
  bool HasTable(std::string_view name) override { return inner_->HasTable(name); }
  void BeginSnapshot() override { inner_->BeginSnapshot(); }
  void EndSnapshot() noexcept override { inner_->EndSnapshot(); }

  int open_index = 0;
  std::function<void()> after_open;

 private:
  void Opened() {
    if (++opened_ == open_index && after_open) after_open();
  }

  HostConnection* inner_;
  int opened_ = 0;
};

struct Outcome {
  std::vector<std::string> trace;
  std::string error;  // the exception's message; empty when the print ended well
};

Outcome Print(TkSQLConnection* connection, const char* listar = "0;1;2") {
  SetCurrentConnection(connection);
  test::RecordingSink sink;
  auto report = std::make_unique<TkrwReport>(&sink);
  report->SetUserParam("pDataInicial", "01/01/2024");
  report->SetUserParam("pDataFinal", "31/12/2024");
  report->SetUserParam("pListarInfo", listar);
  Outcome outcome;
  try {
    Library().Imprimir(report.get());
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  SetCurrentConnection(nullptr);
  outcome.trace = sink.Lines();
  return outcome;
}

// 3,000 units of company 1, each with a sold row, an incurred cost and two budgeted costs in
// January 2024: each statement returns more rows than a reader hands over at a time. The same
// text builds the rows on SQLite and PostgreSQL.
std::string ManyUnits() {
  const std::string units =
      "WITH RECURSIVE u(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM u WHERE i < 3000) ";
  return units +
         "INSERT INTO EFDUNIDIMOBILIARIA SELECT 1, 1 + i % 4, i, 'Unidade ' || i, '1', "
         "'2023-01-01', '01', '04' FROM u;\n" +
         units +
         "INSERT INTO EFDUNIDIMOBVENDIDA SELECT 1, 1 + i % 4, i, '2024-01-01', i, i, 1, i * "
         "0.0065, "
         "1, i * 0.03 FROM u;\n" +
         units +
         "INSERT INTO EFDUNIDIMOBCUSTOINC SELECT 1, 1 + i % 4, i, '2024-01-01', i * 0.4, 1, 1, 1, "
         "1 FROM u;\n" +
         units +
         "INSERT INTO EFDUNIDIMOBCUSTOORC SELECT 1, 1 + i % 4, i, '2024-01-01', s, i * 0.9, 1, 1, "
         "1, 1, 1 FROM u, (SELECT 1 AS s UNION ALL SELECT 2) q;\n";
}

// What a print opens on readers of its own: its four statements, on a machine of two
// processors or more; none on a single one.
int FeedsPerPrint() {
  return os::UsableProcessors() >= 2 ? 4 : 0;
}

class ParallelReadsTest : public ::testing::TestWithParam<test::Backend> {
 protected:
  void SetUp() override { KRW_SKIP_UNLESS_AVAILABLE(GetParam()); }
  bool Sqlite() const { return GetParam() == test::Backend::kSqlite; }

  test::TempDir dir_;
};

TEST_P(ParallelReadsTest, APrintOnReadersGivesWhatItGivesOnOneConnection) {
  struct Case {
    const char* name;
    std::string rows;
    const char* listar;
  };
  const Case cases[] = {
      {"the statement fixture",
       test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql")), "0;1;2"},
      {"3,000 units, every block", ManyUnits(), "0;1;2"},
      {"3,000 units, the sold units only", ManyUnits(), "0"},
      {"no rows at all", "", "0;1;2"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url =
        test::CreateFixture(GetParam(), dir_, "parallel_same_" + std::to_string(++serial), c.rows);
    auto connection = OpenConnection(url);
    connection->AllowParallelReads(false);
    const Outcome alone = Print(connection.get(), c.listar);
    ASSERT_EQ(alone.error, "");
    EXPECT_EQ(connection->ParallelFeedsOpened(), 0) << "not allowed: one connection";
    connection->AllowParallelReads(true);
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      const Outcome parallel = Print(connection.get(), c.listar);
      ASSERT_EQ(parallel.error, "");
      EXPECT_EQ(parallel.trace, alone.trace);
      // Each print starts its own readers: the units and the three details, each on its own.
      EXPECT_EQ(connection->ParallelFeedsOpened(), FeedsPerPrint() * round);
    }
  }
}

TEST_P(ParallelReadsTest, AFailureOnAReaderIsTheFailureOfOneConnection) {
  struct Case {
    const char* name;
    std::string sqlite_rows;
    std::string postgresql_rows;
    const char* message_part;  // in lower case: PostgreSQL folds the names
  };
  // A key the report's 32-bit fields cannot hold, in the last budgeted cost the statement
  // returns (company 9 sorts last): it reaches the print in a later batch of the reader's.
  const std::string wide_key =
      "INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (9, 4294967297, 1, '2024-01-01', 1, 1, 1, 1, 1, 1, "
      "1);\n";
  const Case cases[] = {
      {"a key wider than 32 bits in the last row", ManyUnits() + wide_key,
       ManyUnits() + "ALTER TABLE EFDUNIDIMOBCUSTOORC ALTER COLUMN CODIGOESTAB TYPE BIGINT;\n" +
           wide_key,
       "a chave codigoestab = 4294967297 não cabe em um inteiro de 32 bits"},
      {"a statement the database refuses", ManyUnits() + "DROP TABLE EFDUNIDIMOBCUSTOINC;\n",
       ManyUnits() + "DROP TABLE EFDUNIDIMOBCUSTOINC;\n", "efdunidimobcustoinc"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url =
        test::CreateFixture(GetParam(), dir_, "parallel_fail_" + std::to_string(++serial),
                            Sqlite() ? c.sqlite_rows : c.postgresql_rows);
    auto connection = OpenConnection(url);
    connection->AllowParallelReads(false);
    const Outcome alone = Print(connection.get());
    EXPECT_NE(text::LowerAscii(alone.error).find(c.message_part), std::string::npos) << alone.error;
    connection->AllowParallelReads(true);
    for (int round = 0; round < 3; ++round) {
      const Outcome parallel = Print(connection.get());
      EXPECT_EQ(parallel.error, alone.error);
    }
    EXPECT_EQ(connection->ParallelFeedsOpened() > 0, FeedsPerPrint() > 0);
    // The readers are gone with the failed prints: the connection prints again as before.
    connection->AllowParallelReads(false);
    EXPECT_EQ(Print(connection.get()).error, alone.error);
  }
}

// The amounts R6 takes in the print: the sold rows', then the incurred costs'.
std::vector<std::string> DetailAmounts(const std::vector<std::string>& trace) {
  std::vector<std::string> amounts;
  const std::string prefix = R"({"call":"SetValues","name":"R6","value":")";
  for (const std::string& line : trace) {
    if (line.rfind(prefix, 0) == 0)
      amounts.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 2));
  }
  return amounts;
}

const char* const kOneUnit =
    "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 101, 'Aurora', '1', '2023-01-01', '01', '04');\n"
    "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 101, '2024-01-01', 100, 100, 1, 1, 1, 1);\n"
    "INSERT INTO EFDUNIDIMOBCUSTOINC VALUES (1, 1, 101, '2024-01-01', 50, 1, 1, 1, 1);\n";
const char* const kChange =
    "BEGIN; UPDATE EFDUNIDIMOBVENDIDA SET VLTOTREC = 200 WHERE NUMCADIMOB = 101; "
    "UPDATE EFDUNIDIMOBCUSTOINC SET VLBCCUSINC = 80 WHERE NUMCADIMOB = 101; COMMIT;";

TEST_P(ParallelReadsTest, AWriterBetweenTheReadersCannotSplitTheSnapshot) {
  const std::string url = test::CreateFixture(GetParam(), dir_, "parallel_snapshot", kOneUnit);
  auto connection = OpenConnection(url);
  WatchedConnection watched(connection.get());
  // After the sold rows' statement and before the incurred costs' is opened, a writer changes
  // both in one transaction. PostgreSQL commits it; SQLite's rollback journal holds it off while
  // the print's connection holds its read lock.
  int writer_result = -1;
  sqlite3* writer = nullptr;
  if (Sqlite()) {
    ASSERT_EQ(sqlite3_open_v2(SqlitePathOf(url).c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
  }
  watched.open_index = 2;
  watched.after_open = [&] {
    if (writer != nullptr) {
      writer_result = sqlite3_exec(writer, kChange, nullptr, nullptr, nullptr);
      if (writer_result != SQLITE_OK) sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
      try {
        test::ExecutePostgres(url, kChange);
        writer_result = 0;
      } catch (const std::exception&) {
        writer_result = 1;
      }
    }
  };
  const Outcome during = Print(&watched, "0;1");
  EXPECT_EQ(during.error, "");
  EXPECT_EQ(DetailAmounts(during.trace), (std::vector<std::string>{"100,00", "50,00"}));
  EXPECT_EQ(connection->ParallelFeedsOpened(), FeedsPerPrint());
  EXPECT_EQ(writer_result, Sqlite() ? SQLITE_BUSY : 0);
  if (writer != nullptr) {
    ASSERT_EQ(sqlite3_exec(writer, kChange, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(writer);
  }
  // The next print sees the change: on SQLite the same connection (its snapshot ended with the
  // print), on PostgreSQL a new one (a connection keeps its transaction to its end).
  if (!Sqlite()) connection = OpenConnection(url);
  EXPECT_EQ(DetailAmounts(Print(connection.get(), "0;1").trace),
            (std::vector<std::string>{"200,00", "80,00"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, ParallelReadsTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

TEST(ParallelReadsSqliteTest, WalModeReadsOnTheOneConnection) {
  // In WAL mode a writer commits beside the readers, and nothing here can hand a second
  // connection the first one's snapshot: the print reads on its one connection, and a writer
  // between its statements is not seen.
  test::TempDir dir;
  const std::string path = dir.File("wal.db");
  test::CreateSqliteDatabase(path, kOneUnit);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto connection = OpenSqlite(path);
  WatchedConnection watched(connection.get());
  int writer_result = -1;
  watched.open_index = 2;
  watched.after_open = [&] {
    writer_result = sqlite3_exec(writer, kChange, nullptr, nullptr, nullptr);
  };
  const Outcome during = Print(&watched, "0;1");
  sqlite3_close_v2(writer);
  EXPECT_EQ(during.error, "");
  EXPECT_EQ(writer_result, SQLITE_OK);
  EXPECT_EQ(DetailAmounts(during.trace), (std::vector<std::string>{"100,00", "50,00"}));
  EXPECT_EQ(connection->ParallelFeedsOpened(), 0);
}

TEST(ParallelReadsPostgresqlTest, ADatabaseWithForeignTablesReadsOnTheOneConnection) {
  // An exported snapshot is this server's only: readers on sessions of their own would each open
  // a remote transaction of their own on a foreign server, and see it at another moment. A
  // database with foreign tables (partitions on other servers) is read on the print's session;
  // once they are gone the readers start again.
  KRW_SKIP_UNLESS_AVAILABLE(test::Backend::kPostgresql);
  const std::string url = test::CreatePostgresFixture("parallel_foreign", ManyUnits());
  auto connection = OpenConnection(url);
  const Outcome plain = Print(connection.get());
  ASSERT_EQ(plain.error, "");
  EXPECT_EQ(connection->ParallelFeedsOpened(), FeedsPerPrint());
  try {
    test::ExecutePostgres(url,
                          "CREATE EXTENSION postgres_fdw; "
                          "CREATE SERVER elsewhere FOREIGN DATA WRAPPER postgres_fdw; "
                          "CREATE FOREIGN TABLE far_away (x integer) SERVER elsewhere");
  } catch (const std::runtime_error& error) {
    GTEST_SKIP() << "no postgres_fdw on this server: " << error.what();
  }
  connection = OpenConnection(url);
  const Outcome foreign = Print(connection.get());
  ASSERT_EQ(foreign.error, "");
  EXPECT_EQ(foreign.trace, plain.trace);
  EXPECT_EQ(connection->ParallelFeedsOpened(), 0);
  test::ExecutePostgres(url, "DROP FOREIGN TABLE far_away");
  connection = OpenConnection(url);
  const Outcome again = Print(connection.get());
  ASSERT_EQ(again.error, "");
  EXPECT_EQ(again.trace, plain.trace);
  EXPECT_EQ(connection->ParallelFeedsOpened(), FeedsPerPrint());
}

}  // namespace
}  // namespace krw
