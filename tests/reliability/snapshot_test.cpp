// One print reads one state of the database. A writer that changes a unit's sold row and its
// incurred cost in one transaction, committed between the print's statements, is seen by the
// print either wholly or not at all — never the sold row from one state and the cost from the
// other. The writer runs at a fixed point (after the print's second statement), not by timing.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/report_library.h"
#include "krw/report.h"
#include "support/fixture_db.h"
#include "support/recording_sink.h"

namespace krw {
namespace {

const ReportLibrary& Library() {
  static const ReportLibrary* const library = new ReportLibrary(
      test::BuildPath(os::SharedLibraryFileName("kTribORDemonstracaoLucroPresumidoUnidImob")));
  return *library;
}

// A second connection, read-write, as another program on the same file would hold.
class Writer {
 public:
  explicit Writer(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("writer: cannot open " + path);
    }
  }
  ~Writer() { sqlite3_close_v2(db_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  int Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }

  // The sold row and the incurred cost of unit 101 change together; the result code of COMMIT
  // (SQLITE_BUSY while a reader holds the file in rollback-journal mode).
  int ChangeSoldAndIncurred() {
    Exec("BEGIN IMMEDIATE");
    Exec("UPDATE EFDUNIDIMOBVENDIDA SET VLTOTREC = 200 WHERE NUMCADIMOB = 101");
    Exec("UPDATE EFDUNIDIMOBCUSTOINC SET VLBCCUSINC = 80 WHERE NUMCADIMOB = 101");
    const int committed = Exec("COMMIT");
    if (committed != SQLITE_OK) Exec("ROLLBACK");
    return committed;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The print's connection, with the writer's transaction run right after statement `after`.
class WriterBetweenStatements : public TkSQLConnection {
 public:
  WriterBetweenStatements(TkSQLConnection* inner, Writer* writer, int after)
      : inner_(inner), writer_(writer), after_(after) {}
  void Query(const std::string& statement, TDataSet& into) override {
    inner_->Query(statement, into);
    if (++statements_ == after_) writer_result = writer_->ChangeSoldAndIncurred();
  }
  std::string Describe() const override { return inner_->Describe(); }
  void BeginSnapshot() override { inner_->BeginSnapshot(); }
  void EndSnapshot() noexcept override { inner_->EndSnapshot(); }

  int writer_result = -1;

 private:
  TkSQLConnection* inner_;
  Writer* writer_;
  int after_;
  int statements_ = 0;
};

std::vector<std::string> Print(TkSQLConnection* connection) {
  SetCurrentConnection(connection);
  test::RecordingSink sink;
  auto report = std::make_unique<TkrwReport>(&sink);
  report->SetUserParam("pDataInicial", "01/01/2024");
  report->SetUserParam("pDataFinal", "31/01/2024");
  report->SetUserParam("pListarInfo", "0;1");
  try {
    Library().Imprimir(report.get());
  } catch (...) {
    SetCurrentConnection(nullptr);
    throw;
  }
  SetCurrentConnection(nullptr);
  return sink.Lines();
}

// The amounts R6 takes in the print: the sold row's, then the incurred cost's.
std::vector<std::string> DetailAmounts(const std::vector<std::string>& trace) {
  std::vector<std::string> amounts;
  for (const std::string& line : trace) {
    const std::string prefix = R"({"call":"SetValues","name":"R6","value":")";
    if (line.rfind(prefix, 0) == 0)
      amounts.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 2));
  }
  return amounts;
}

TEST(SnapshotTest, APrintSeesAWritersTransactionWhollyOrNotAtAll) {
  struct Case {
    const char* journal_mode;
    int writer_result;  // what the writer's COMMIT gives while the print is on
  };
  // WAL: the writer commits and the print goes on reading its snapshot. Rollback journal: the
  // print's read lock holds the writer off until the print ends.
  const Case cases[] = {{"WAL", SQLITE_OK}, {"DELETE", SQLITE_BUSY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal_mode);
    test::TempDir dir;
    const std::string path = dir.File("snapshot.db");
    test::CreateSqliteDatabase(
        path,
        "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 101, 'Aurora', '1', '2023-01-01', "
        "'01', '04');\n"
        "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 101, '2024-01-01', 100, 100, 1, 1, 1, "
        "1);\n"
        "INSERT INTO EFDUNIDIMOBCUSTOINC VALUES (1, 1, 101, '2024-01-01', 50, 1, 1, 1, 1);\n");
    Writer writer(path);
    ASSERT_EQ(writer.Exec(std::string("PRAGMA journal_mode = ") + c.journal_mode), SQLITE_OK);
    const std::unique_ptr<TkSQLConnection> connection = OpenSqlite(path);

    // Statement 2 reads the sold rows, statement 3 the incurred costs.
    WriterBetweenStatements racing(connection.get(), &writer, 2);
    EXPECT_EQ(DetailAmounts(Print(&racing)), (std::vector<std::string>{"100,00", "50,00"}));
    EXPECT_EQ(racing.writer_result, c.writer_result);

    // The print's snapshot ended with it: the next print on the same connection sees the change.
    if (c.writer_result != SQLITE_OK) {
      ASSERT_EQ(writer.ChangeSoldAndIncurred(), SQLITE_OK);
    }
    EXPECT_EQ(DetailAmounts(Print(connection.get())),
              (std::vector<std::string>{"200,00", "80,00"}));
  }
}

}  // namespace
}  // namespace krw
