#pragma once

// What the SQLite print and import connections share: the owners of SQLite's handles, its
// errors, and opening a database file with the failures as one-line messages.

#include <sqlite3.h>

#include <memory>
#include <string>

#include "krw/data.h"
#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw::data {

struct DatabaseCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] inline void ThrowDatabaseError(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw EDatabaseError("erro do banco de dados: " + std::string(message), code);
}

// Opens `path` with `flags` (never as a URI: the path means only a path), with extended result
// codes and a busy timeout of `busy_ms`, and reads its schema so that an unreadable file or one
// that is not a database is told at once. Raises Exception naming the path.
inline DatabaseHandle OpenDatabase(const std::string& path, int flags, int busy_ms = 5000) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  DatabaseHandle db(raw);
  if (opened != SQLITE_OK) {
    if (os::InUseByAnotherProgram(path)) {
      throw Exception("o banco de dados '" + path + "' está em uso por outro programa");
    }
    throw Exception("não foi possível abrir o banco de dados '" + path +
                    "': " + (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_ms);
  const int checked =
      sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (checked != SQLITE_OK) {
    if ((checked & 0xFF) == SQLITE_NOTADB) {
      throw Exception("'" + path + "' não é um banco de dados SQLite");
    }
    if (os::InUseByAnotherProgram(path)) {
      throw Exception("o banco de dados '" + path + "' está em uso por outro programa");
    }
    throw Exception("não foi possível ler o banco de dados '" + path + "': " + sqlite3_errmsg(raw));
  }
  // Opened for writing, SQLite falls back to reading a file another program holds for reading
  // only: the first write would fail as "attempt to write a readonly database".
  if ((flags & SQLITE_OPEN_READWRITE) != 0 && sqlite3_db_readonly(raw, "main") == 1 &&
      os::InUseByAnotherProgram(path)) {
    throw Exception("o banco de dados '" + path + "' está em uso por outro programa");
  }
  return db;
}

}  // namespace krw::data
