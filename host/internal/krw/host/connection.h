#pragma once

// Opening the host's database, for the program and the tests. The statement library never opens
// a connection: it uses the host's current one.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "krw/data.h"
#include "krw/export.h"
#include "krw/host/names.h"

namespace krw {

// A connection as the host's backends make it: the statement's queries and what the program
// asks besides.
class KRW_HOST_API HostConnection : public TkSQLConnection {
 public:
  // Whether a table or view of this name (as an unquoted name in a statement means it) is there
  // to be read. Asked without running a statement that could fail: on PostgreSQL a failed one
  // would end the print's read transaction.
  virtual bool HasTable(std::string_view name) = 0;
};

// Opens a connection from a URL: "sqlite:PATH" or a plain file path for SQLite; "postgresql://..."
// or "postgres://..." (a libpq connection URI) for PostgreSQL. Always read-only. Raises Exception
// with a one-line message (never a password) when the database cannot be opened.
KRW_HOST_API std::unique_ptr<HostConnection> OpenConnection(const std::string& url);

// The file a URL names for SQLite ("sqlite:PATH" or a plain path); empty for PostgreSQL.
KRW_HOST_API std::string SqlitePathOf(const std::string& url);

// SQLite: the file must exist and be a database; it is never created.
KRW_HOST_API std::unique_ptr<HostConnection> OpenSqlite(const std::string& path);

// PostgreSQL, from a libpq connection URI or keyword string. Each print runs in one read-only
// transaction. Raises Exception when the host was built without PostgreSQL.
KRW_HOST_API std::unique_ptr<HostConnection> OpenPostgresql(const std::string& conninfo);

// The names of the companies and establishments in the host's tables EMPRESA and
// ESTABELECIMENTO, for the page headers of a rendered print. A table the database lacks gives no
// names (the headers show the codes); any other failure reading them raises EDatabaseError.
KRW_HOST_API NameTable ReadNames(HostConnection& connection);

// The host's current connection: the one ExecutarSQL uses when it is given none. The program
// sets it for the length of a print. Not owned.
KRW_HOST_API void SetCurrentConnection(TkSQLConnection* connection) noexcept;
KRW_HOST_API TkSQLConnection* CurrentConnection() noexcept;

// Progress of a print, for the program's progress display: the dataset walked forward (the one
// ExecutarSQL returns with `client` false) reports its cursor as it advances, every few thousand
// rows and at its end. `done` counts the rows passed, `total` is the dataset's row count. Null
// turns it off (the default).
using ProgressCallback = void (*)(void* context, std::size_t done, std::size_t total);
KRW_HOST_API void SetProgressCallback(ProgressCallback callback, void* context) noexcept;

}  // namespace krw
