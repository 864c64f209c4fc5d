// One print reads one state of the database. A writer that changes a unit's sold row and its
// incurred cost (or a company's name and its sold row) in one transaction, committed between the
// print's statements, is seen by the print either wholly or not at all — never one from one
// state and the other from the other. The writer runs at a fixed point, not by timing.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/print.h"
#include "krw/host/render_sink.h"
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

// The print's connection as the host's print holds it, with `commit` run once, right after the
// statement that reads the company names (EMPRESA), before the statement's rows are read.
class WriterAfterNames : public HostConnection {
 public:
  WriterAfterNames(HostConnection& inner, std::function<void()> commit)
      : inner_(inner), commit_(std::move(commit)) {}
  void Query(const std::string& statement, TDataSet& into) override {
    inner_.Query(statement, into);
    if (!committed_ && statement.find("FROM EMPRESA") != std::string::npos) {
      committed_ = true;
      commit_();
    }
  }
  std::string Describe() const override { return inner_.Describe(); }
  void BeginSnapshot() override { inner_.BeginSnapshot(); }
  void EndSnapshot() noexcept override { inner_.EndSnapshot(); }
  bool HasTable(std::string_view name) override { return inner_.HasTable(name); }
  std::unique_ptr<RowFeed> OpenFeed(const std::string& statement, TDataSet& into) override {
    return inner_.OpenFeed(statement, into);
  }
  bool committed() const { return committed_; }

 private:
  HostConnection& inner_;
  std::function<void()> commit_;
  bool committed_ = false;
};

// A print's output read back from its file, in a folder of its own.
class CapturedOutput final : public print::OutputFile {
 public:
  explicit CapturedOutput(std::string* text)
      : text_(text), path_(dir_.File("out.txt")), file_(os::OpenFile(path_, "w+b")) {
    if (file_ == nullptr) throw std::runtime_error("cannot write " + path_);
  }
  ~CapturedOutput() override { std::fclose(file_); }
  std::FILE* Stream() override { return file_; }
  void Commit() override {
    std::fflush(file_);
    *text_ = test::ReadFile(path_);
  }

 private:
  std::string* text_;
  test::TempDir dir_;
  std::string path_;
  std::FILE* file_;
};

// The text statement of January 2024 on `connection`, through the host's print.
std::string PrintText(HostConnection& connection) {
  static const render::Definition definition = render::LoadDefinition(
      test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  std::string text;
  print::PrintRequest request;
  request.definition = &definition;
  request.params = {
      {"pDataInicial", "01/01/2024"}, {"pDataFinal", "31/01/2024"}, {"pListarInfo", "0"}};
  request.format = print::Format::kText;
  request.connection = &connection;
  request.library = &Library();
  request.issued = EncodeDate(2024, 2, 1);
  request.open_output = [&text](const std::string&, bool) {
    return std::make_unique<CapturedOutput>(&text);
  };
  print::Print(request);
  return text;
}

bool Holds(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The company's name in the page header and the unit's amount come from one state: a writer
// that renames the company and changes the amount in one transaction, committed after the names
// were read and before the rows, is not seen at all (the snapshot was opened before the names
// were read). Where the names were read outside the print's snapshot, the old name would stand
// over the new amount.
TEST(SnapshotTest, TheNamesAndTheRowsOfAPrintComeFromOneState) {
  const std::string rows =
      "INSERT INTO EMPRESA VALUES (1, 'Construtora Aurora', '12345678000190');\n"
      "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 101, 'Aurora', '1', '2023-01-01', "
      "'01', '04');\n"
      "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 101, '2024-01-01', 1234.56, 1234.56, 1, 1, "
      "1, 1);\n";
  const std::string change =
      "UPDATE EMPRESA SET NOME = 'Incorporadora Nova' WHERE CODIGOEMPRESA = 1;\n"
      "UPDATE EFDUNIDIMOBVENDIDA SET VLTOTREC = 9876.54 WHERE NUMCADIMOB = 101;\n";
  struct Case {
    const char* name;
    test::Backend backend;
    const char* journal_mode;  // SQLite: WAL, the writer commits beside the print; DELETE, the
                               // print's read lock holds it off until the print ends
  };
  const Case cases[] = {{"sqlite_wal", test::Backend::kSqlite, "WAL"},
                        {"sqlite_delete", test::Backend::kSqlite, "DELETE"},
                        {"postgresql", test::Backend::kPostgresql, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!test::BackendAvailable(c.backend)) continue;
    test::TempDir dir;
    const std::string url =
        test::CreateFixture(c.backend, dir, std::string("names_snapshot_") + c.name, rows);
    std::unique_ptr<Writer> sqlite_writer;
    if (c.backend == test::Backend::kSqlite) {
      sqlite_writer = std::make_unique<Writer>(SqlitePathOf(url));
      ASSERT_EQ(sqlite_writer->Exec(std::string("PRAGMA journal_mode = ") + c.journal_mode),
                SQLITE_OK);
    }
    bool writer_committed = false;
    const auto commit = [&] {
      if (sqlite_writer == nullptr) {
        test::ExecutePostgres(url, change);
        writer_committed = true;
        return;
      }
      sqlite_writer->Exec("BEGIN IMMEDIATE");
      writer_committed =
          sqlite_writer->Exec(change) == SQLITE_OK && sqlite_writer->Exec("COMMIT") == SQLITE_OK;
      if (!writer_committed) sqlite_writer->Exec("ROLLBACK");
    };
    const std::unique_ptr<HostConnection> connection = OpenConnection(url);
    WriterAfterNames racing(*connection, commit);
    const std::string during = PrintText(racing);
    ASSERT_TRUE(racing.committed());
    EXPECT_TRUE(Holds(during, "Construtora Aurora")) << during;
    EXPECT_TRUE(Holds(during, "1.234,56")) << during;
    EXPECT_FALSE(Holds(during, "Incorporadora Nova")) << during;
    EXPECT_FALSE(Holds(during, "9.876,54")) << during;

    // A print after the writer's commit sees its change whole (on a connection of its own: a
    // PostgreSQL connection keeps one transaction for its life).
    if (!writer_committed) commit();
    ASSERT_TRUE(writer_committed);
    const std::string after = PrintText(*OpenConnection(url));
    EXPECT_TRUE(Holds(after, "Incorporadora Nova")) << after;
    EXPECT_TRUE(Holds(after, "9.876,54")) << after;
    EXPECT_FALSE(Holds(after, "Construtora Aurora")) << after;
  }
}

}  // namespace
}  // namespace krw
