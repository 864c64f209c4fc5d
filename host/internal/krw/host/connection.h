#pragma once

// Opening the host's database, for the program and the tests. The statement library never opens
// a connection: it uses the host's current one.

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "krw/data.h"
#include "krw/export.h"
#include "krw/host/dataset_loader.h"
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
  // Opens `statement` to be read as a client dataset's ranges need it: adds its fields to the
  // empty `into` and returns the feed of its rows, the statement left open on this connection
  // (several at once) until the feed ends. Null (the default): this backend loads rows at once
  // only, through Query. Raises EDatabaseError as Query does.
  virtual std::unique_ptr<RowFeed> OpenFeed(const std::string& statement, TDataSet& into);
  // Within a print (between BeginSnapshot and EndSnapshot), on a machine of two processors or
  // more: opens `statement` on a connection and a thread of its own, reading the snapshot of
  // this one, as OpenFeed does (OpenFeed itself takes this way first). Null where that cannot
  // be had: a single processor, parallel reads not allowed, a backend or database mode
  // whose snapshot cannot be shared, no reader left (a print has four), a reader that could not
  // connect. Raises EDatabaseError as Query does.
  virtual std::unique_ptr<RowFeed> OpenParallelFeed(const std::string& statement, TDataSet& into);
  // Whether this connection may read a print's statements in parallel (the default: yes).
  virtual void AllowParallelReads(bool allowed);
  // The statements this connection has read on readers of their own since it was opened.
  virtual int ParallelFeedsOpened() const noexcept;
};

// Opens a connection from a URL: "sqlite:PATH" or a plain file path for SQLite; "postgresql://..."
// or "postgres://..." (a libpq connection URI), or a libpq keyword string ("host=h dbname=d": a
// text that starts with a libpq keyword and "="), for PostgreSQL. Always read-only. Raises
// Exception with a one-line message (never a password) when the database cannot be opened.
KRW_HOST_API std::unique_ptr<HostConnection> OpenConnection(const std::string& url);

// One print on a connection: opened by the host's print (print::Print) before it reads anything,
// and again, nested, by ReportLibrary::Imprimir around the library's print. For the outermost
// scope's length the connection reads one snapshot (TkSQLConnection::BeginSnapshot), and every row
// that ExecutarSQL loads is checked: a key column (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB) must
// fit a 32-bit signed integer and a numeric column must hold finite numbers; otherwise
// EDatabaseError names the column and the value.
class KRW_HOST_API PrintScope {
 public:
  // A failure found where it cannot be raised (the rows of a client dataset read to their end
  // as it is released, to be checked): the first one is kept and raised by Finish().
  static void Defer(std::exception_ptr failure) noexcept;
  // Raises the failure Defer kept, if any; called when the library's print has returned.
  void Finish();
  explicit PrintScope(TkSQLConnection* connection);  // null: no connection to hold (the checks
                                                     // still apply)
  ~PrintScope();
  PrintScope(const PrintScope&) = delete;
  PrintScope& operator=(const PrintScope&) = delete;
  // Whether a print is in progress on the calling thread.
  static bool Active() noexcept;
  // The unit register the print on the calling thread walks (the dataset its ExecutarSQL
  // opened on EFDUNIDIMOBILIARIA, while it is live), or null: the host reads the unit of the
  // data line being printed from its current row.
  static const TDataSet* UnitRegister() noexcept;
  static void SetUnitRegister(const TDataSet* dataset) noexcept;
  // Likewise the sold units (EFDUNIDIMOBVENDIDA), whose current row is the one the detail
  // lines being printed stand under.
  static const TDataSet* SoldUnits() noexcept;
  static void SetSoldUnits(const TDataSet* dataset) noexcept;

 private:
  TkSQLConnection* connection_;
  PrintScope* outer_;            // the scope this one is nested in, on this thread
  std::exception_ptr deferred_;  // the outermost scope's: what Defer kept
};

// Whether a URL names a PostgreSQL database (a URI or a libpq keyword string), as
// OpenConnection reads it.
KRW_HOST_API bool IsPostgresqlUrl(const std::string& url);
// The file a URL names for SQLite ("sqlite:PATH" or a plain path); empty for PostgreSQL.
KRW_HOST_API std::string SqlitePathOf(const std::string& url);

// `text` with every password in it replaced by "***": the value of a "password" or
// "sslpassword" keyword (any case, quoted or not, also in a URI's query) and the part after ':'
// of a URI's "user:password@". For messages that may quote a database URL.
KRW_HOST_API std::string MaskPasswords(std::string_view text);

// SQLite: the file must exist, be a regular file and be a database; it is never created. Within
// a PrintScope its statements read one snapshot (a read transaction).
KRW_HOST_API std::unique_ptr<HostConnection> OpenSqlite(const std::string& path);

// PostgreSQL, from a libpq connection URI or keyword string. Each print runs in one read-only
// transaction. Raises Exception when the host was built without PostgreSQL.
KRW_HOST_API std::unique_ptr<HostConnection> OpenPostgresql(const std::string& conninfo);

// The names of the companies and establishments in the host's tables EMPRESA and
// ESTABELECIMENTO, for the page headers of a rendered print: read within the print's PrintScope,
// so that they come from the snapshot its rows come from. A table the database lacks gives no
// names (the headers show the codes); any other failure reading them raises EDatabaseError.
KRW_HOST_API NameTable ReadNames(HostConnection& connection);

// The host's current connection: the one ExecutarSQL uses when it is given none. Per thread: the
// program sets it on the thread that runs a print, for the length of that print, so that prints
// on several threads at once each read their own connection. Not owned.
KRW_HOST_API void SetCurrentConnection(TkSQLConnection* connection) noexcept;
KRW_HOST_API TkSQLConnection* CurrentConnection() noexcept;

// Progress of the print on the calling thread (per thread, as the current connection), for the
// program's progress display: the dataset walked forward (the one
// ExecutarSQL returns with `client` false) reports its cursor as it advances, every few thousand
// rows and at its end. `done` counts the rows passed, `total` is the dataset's row count. Null
// turns it off (the default).
using ProgressCallback = void (*)(void* context, std::size_t done, std::size_t total);
KRW_HOST_API void SetProgressCallback(ProgressCallback callback, void* context) noexcept;

}  // namespace krw
