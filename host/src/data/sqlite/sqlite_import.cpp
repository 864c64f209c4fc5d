// The SQLite side of the import's write seam.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "data/import_connection.h"
#include "data/sqlite/sqlite_leftovers.h"
#include "data/sqlite/sqlite_session.h"
#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw::data {
namespace {

class SqliteImportStatement final : public ImportStatement {
 public:
  SqliteImportStatement(sqlite3* db, StatementHandle statement)
      : db_(db), statement_(std::move(statement)) {}

  void BindNull(int index) override { Check(sqlite3_bind_null(statement_.get(), index + 1)); }
  void BindInteger(int index, int64_t value) override {
    Check(sqlite3_bind_int64(statement_.get(), index + 1, value));
  }
  void BindText(int index, std::string_view text) override {
    // The caller keeps the text alive until the run, so SQLite need not copy it.
    Check(sqlite3_bind_text(statement_.get(), index + 1, text.data(), static_cast<int>(text.size()),
                            SQLITE_STATIC));
  }

  int64_t Execute() override {
    const int stepped = sqlite3_step(statement_.get());
    // sqlite3_reset needs to run before the statement can run again, also after a failure.
    sqlite3_reset(statement_.get());
    if (stepped != SQLITE_DONE && stepped != SQLITE_ROW) ThrowDatabaseError(db_, stepped);
    return sqlite3_changes64(db_);
  }

  void Add() override { Execute(); }

  bool Step() override {
    const int stepped = sqlite3_step(statement_.get());
    if (stepped == SQLITE_ROW) return true;
    sqlite3_reset(statement_.get());
    if (stepped != SQLITE_DONE) ThrowDatabaseError(db_, stepped);
    return false;
  }

  bool ColumnIsNull(int index) const override {
    return sqlite3_column_type(statement_.get(), index) == SQLITE_NULL;
  }
  int64_t ColumnInteger(int index) const override {
    return sqlite3_column_int64(statement_.get(), index);
  }
  std::string ColumnText(int index) const override {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), index));
    return text == nullptr
               ? std::string()
               : std::string(
                     text, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), index)));
  }

 private:
  void Check(int code) const {
    if (code != SQLITE_OK) ThrowDatabaseError(db_, code);
  }
  sqlite3* db_;
  StatementHandle statement_;
};

class SqliteImportConnection final : public ImportConnection {
 public:
  SqliteImportConnection(DatabaseHandle db, std::string path)
      : db_(std::move(db)), path_(std::move(path)) {}
  // A rollback that failed (a full disk) leaves the journal hot for the next opener, and a
  // print, which opens read-only, could not open the file: the import plays it back itself.
  ~SqliteImportConnection() override {
    const bool failed = in_transaction_;
    Rollback();
    db_.reset();
    if (failed) RollBackHotJournal(path_);
  }
  SqliteImportConnection(const SqliteImportConnection&) = delete;
  SqliteImportConnection& operator=(const SqliteImportConnection&) = delete;

  void Begin() override {
    // IMMEDIATE takes the write lock now: no other writer can slip in between reading the
    // largest codes and writing the new ones.
    Exec("BEGIN IMMEDIATE");
    in_transaction_ = true;
  }
  void BeginRead() override {
    Exec("BEGIN");
    in_transaction_ = true;
  }
  void ExecuteScript(const std::string& sql) override { Exec(sql.c_str()); }
  void LockTables(const std::string&) override {}

  std::unique_ptr<ImportStatement> Prepare(const std::string& sql) override {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v3(db_.get(), sql.c_str(), static_cast<int>(sql.size()),
                                            SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementHandle statement(raw);
    if (prepared != SQLITE_OK) ThrowDatabaseError(db_.get(), prepared);
    return std::make_unique<SqliteImportStatement>(db_.get(), std::move(statement));
  }

  void Commit() override {
    Exec("COMMIT");
    in_transaction_ = false;
  }

  void Rollback() noexcept override {
    if (!in_transaction_) return;
    in_transaction_ = false;
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  void Exec(const char* sql) {
    char* error = nullptr;
    const int code = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
      const std::string message = error != nullptr ? error : sqlite3_errstr(code);
      sqlite3_free(error);
      throw EDatabaseError("erro do banco de dados: " + message, code);
    }
  }

  DatabaseHandle db_;
  std::string path_;
  bool in_transaction_ = false;
};

}  // namespace

std::unique_ptr<ImportConnection> OpenSqliteForImport(const std::string& path) {
  if (path.empty()) throw Exception("nenhum banco de dados indicado (--db)");
  std::error_code error;
  if (std::filesystem::is_directory(os::PathFromUtf8(path), error)) {
    throw Exception("'" + path + "' é uma pasta, não um banco de dados SQLite");
  }
  // The import has no use for SQLite's memory statistics, whose upkeep takes a lock on every
  // allocation. The setting is accepted only before SQLite's first use in the process; later it
  // is refused and changes nothing.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  DatabaseHandle db =
      OpenDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  return std::make_unique<SqliteImportConnection>(std::move(db), path);
}

}  // namespace krw::data
