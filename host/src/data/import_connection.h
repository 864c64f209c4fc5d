#pragma once

// The write seam of `krw import`: a connection that may write, inside one transaction, through
// prepared statements that are reused for every row. Only the import opens one; the print's
// connections stay read-only. One implementation per backend, beside that backend's reader.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace krw::data {

// A prepared statement. Parameters are the statement's '?' marks, numbered from 0 in text order.
// Every parameter is bound before each run: a text is passed as written and the database turns it
// into the column's type ('1129998.05' into NUMERIC, '2024-01-31' into DATE), so an amount never
// passes through a binary fraction. A bound text must stay alive until the run.
class ImportStatement {
 public:
  virtual ~ImportStatement() = default;
  virtual void BindNull(int index) = 0;
  virtual void BindInteger(int index, int64_t value) = 0;
  virtual void BindText(int index, std::string_view text) = 0;
  // Runs a statement that returns no rows, now; returns the number of rows it changed.
  virtual int64_t Execute() = 0;
  // Runs an insert whose outcome is not needed at once: a backend may queue it, and then its
  // failure is raised by a later call on the connection (at the latest by Commit).
  virtual void Add() = 0;
  // Runs a query on the first call and moves to its first row; each later call moves to the next
  // row. Returns false after the last row; the statement is then ready to be bound and run again.
  virtual bool Step() = 0;
  // The current row's column `index` (from 0). A NULL reads as 0 or as an empty text.
  virtual bool ColumnIsNull(int index) const = 0;
  virtual int64_t ColumnInteger(int index) const = 0;
  virtual std::string ColumnText(int index) const = 0;
};

class ImportConnection {
 public:
  // An open transaction is rolled back.
  virtual ~ImportConnection() = default;
  // Starts the run's one transaction, taking the database's write lock at once (so that the
  // largest codes read next cannot be taken by another writer).
  virtual void Begin() = 0;
  // Starts a transaction for reading (the returns book's lists), taking no write lock until a
  // statement writes.
  virtual void BeginRead() = 0;
  // Runs statements separated by ";" (the schema), creating what is missing.
  virtual void ExecuteScript(const std::string& sql) = 0;
  // Keeps other writers off these tables until the transaction ends (a no-op where Begin already
  // holds the whole database).
  virtual void LockTables(const std::string& tables) = 0;
  virtual std::unique_ptr<ImportStatement> Prepare(const std::string& sql) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
};

// SQLite: opens the file for writing, creating it when it does not exist. Raises Exception when it
// cannot be opened or is no database; nothing in the file changes before Commit.
std::unique_ptr<ImportConnection> OpenSqliteForImport(const std::string& path);
// PostgreSQL: a libpq connection URI or keyword string, under the same password rule as a print.
// Raises Exception when the host was built without PostgreSQL.
std::unique_ptr<ImportConnection> OpenPostgresqlForImport(const std::string& conninfo);

}  // namespace krw::data
