#pragma once

// Opening the host's database, for the program and the tests. The statement library never opens
// a connection: it uses the host's current one.

#include <memory>
#include <string>
#include <string_view>

#include "krw/data.h"
#include "krw/export.h"

namespace krw {

// Opens a connection from a URL: "sqlite:PATH" or a plain file path for SQLite; "postgresql://..."
// or "postgres://..." (a libpq connection URI), or a libpq keyword string ("host=h dbname=d": a
// text that starts with a libpq keyword and "="), for PostgreSQL. Always read-only. Raises
// Exception with a one-line message (never a password) when the database cannot be opened.
KRW_HOST_API std::unique_ptr<TkSQLConnection> OpenConnection(const std::string& url);

// One print on a connection, opened by ReportLibrary::Imprimir around the library's print. For
// its length the connection reads one snapshot (TkSQLConnection::BeginSnapshot), and every row
// that ExecutarSQL loads is checked: a key column (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB) must
// fit a 32-bit signed integer and a numeric column must hold finite numbers; otherwise
// EDatabaseError names the column and the value.
class KRW_HOST_API PrintScope {
 public:
  explicit PrintScope(TkSQLConnection* connection);  // null: no connection to hold (the checks
                                                     // still apply)
  ~PrintScope();
  PrintScope(const PrintScope&) = delete;
  PrintScope& operator=(const PrintScope&) = delete;
  // Whether a print is in progress.
  static bool Active() noexcept;

 private:
  TkSQLConnection* connection_;
};

// The file a URL names for SQLite ("sqlite:PATH" or a plain path); empty for PostgreSQL.
KRW_HOST_API std::string SqlitePathOf(const std::string& url);

// `text` with every password in it replaced by "***": the value of a "password" or
// "sslpassword" keyword (any case, quoted or not, also in a URI's query) and the part after ':'
// of a URI's "user:password@". For messages that may quote a database URL.
KRW_HOST_API std::string MaskPasswords(std::string_view text);

// SQLite: the file must exist, be a regular file and be a database; it is never created. Within
// a PrintScope its statements read one snapshot (a read transaction).
KRW_HOST_API std::unique_ptr<TkSQLConnection> OpenSqlite(const std::string& path);

// PostgreSQL, from a libpq connection URI or keyword string. Each print runs in one read-only
// transaction. Raises Exception when the host was built without PostgreSQL.
KRW_HOST_API std::unique_ptr<TkSQLConnection> OpenPostgresql(const std::string& conninfo);

}  // namespace krw
