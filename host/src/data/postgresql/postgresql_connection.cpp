// The PostgreSQL backend of the connection seam, on libpq. The only code that includes libpq-fe.h.
//
// A connection holds one read-only, repeatable-read transaction from open to close, so that every
// statement of a print sees the same snapshot and nothing the report runs can write. A statement
// is run through a cursor and its rows are fetched in batches straight into the dataset's
// columns, the next batch asked for while one loads: the server's reply is never held whole
// beside the dataset.

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "data/parallel_reads.h"
#include "data/postgresql/postgresql_session.h"
#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/dataset_loader.h"
#include "krw/host/os.h"
#include "krw/platform.h"
#include "text/ascii.h"
#include "text/iso_date.h"
#include "text/utf8.h"

namespace krw {
namespace {

// ---------------------------------------------------------------------------------------------
// Owners of the libpq handles (the connection's and the result's in postgresql_session.h).

using data::ConnectionHandle;
using data::ResultHandle;

struct ConninfoFreer {
  void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};
using ConninfoHandle = std::unique_ptr<PQconninfoOption, ConninfoFreer>;

struct LibpqFreer {
  void operator()(char* text) const noexcept { PQfreemem(text); }
};
using LibpqText = std::unique_ptr<char, LibpqFreer>;

// ---------------------------------------------------------------------------------------------
// Type OIDs of the built-in types the datasets map (fixed in the server's catalog).

constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kNumericOid = 1700;
constexpr Oid kDateOid = 1082;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;

TFieldType FieldTypeOf(Oid type) noexcept {
  switch (type) {
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
      return TFieldType::ftInteger;
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
      return TFieldType::ftFloat;
    case kDateOid:
      return TFieldType::ftDate;
    case kTimestampOid:
    case kTimestampTzOid:
      return TFieldType::ftDateTime;
    default:
      // text, varchar, bpchar, and every other type in its text form.
      return TFieldType::ftString;
  }
}

// The session settings the value parsers rely on (ISO dates whatever the server's default,
// floats that read back exactly), then the print's transaction. The cursor is always read to its
// end, so it is planned for all its rows, as a plain query would be.
constexpr const char* kBeginSession =
    "SET DateStyle TO 'ISO, YMD'; SET extra_float_digits TO 3; SET cursor_tuple_fraction TO 1; "
    "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ";
// A print's reader: the same settings, and a transaction that reads the snapshot the print's
// connection exported (its identifier follows, quoted).
constexpr const char* kBeginReader =
    "SET DateStyle TO 'ISO, YMD'; SET extra_float_digits TO 3; SET cursor_tuple_fraction TO 1; "
    "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET TRANSACTION SNAPSHOT ";
constexpr const char* kBeginTransaction = "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ";
constexpr const char* kCursorName = "krw_cursor";
constexpr int kFetchRows = 8192;
// Where libpq looks for the password file on this system.
#if defined(_WIN32)
#define KRW_PGPASS "%APPDATA%\\postgresql\\pgpass.conf"
#else
#define KRW_PGPASS "~/.pgpass"
#endif
constexpr const char* kPasswordWhere = "use PGPASSWORD, " KRW_PGPASS " ou o arquivo de serviço";
#undef KRW_PGPASS
const std::string kPasswordRefused =
    std::string("a senha não pode ir na linha de comando; ") + kPasswordWhere;

// ---------------------------------------------------------------------------------------------
// Texts of messages.

std::string FirstLine(std::string_view text) {
  const std::size_t end = text.find_first_of("\r\n");
  std::string line(text.substr(0, end));
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32) line.pop_back();
  return line;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// libpq's connection failure, first line, without its "connection to server at ... failed: "
// lead (the place is named by the caller).
std::string ConnectReason(std::string_view message) {
  std::string line = FirstLine(message);
  if (line.rfind("connection to server", 0) == 0) {
    const std::size_t failed = line.find("failed: ");
    if (failed != std::string::npos) line.erase(0, failed + 8);
  }
  if (line.rfind("FATAL:", 0) == 0) line.erase(0, 6);
  // libpq on Windows follows a socket error's text with its Winsock code,
  // "Connection refused (0x0000274D/10061)": the reason reads the same on every system.
  const std::size_t code = line.rfind(" (0x");
  if (code != std::string::npos && line.back() == ')' &&
      line.find_first_not_of("0123456789ABCDEFabcdef/", code + 4) == line.size() - 1) {
    line.erase(code);
  }
  const std::size_t start = line.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : line.substr(start);
}

std::string TextOrEmpty(const char* text) {
  return text == nullptr ? std::string() : text;
}

// "HOST:PORT", or the socket folder and port.
std::string Place(const PGconn* connection) {
  std::string host = TextOrEmpty(PQhost(connection));
  if (host.empty()) host = "localhost";
  const std::string port = TextOrEmpty(PQport(connection));
  return port.empty() ? host : host + ":" + port;
}

// ---------------------------------------------------------------------------------------------
// The password rule: libpq takes the password from PGPASSWORD, the password file or the service
// file; one written in the URI or keyword string would sit in the shell's history and in the
// process list.

// Whether a URI's authority ("scheme://user:password@host") carries a password.
bool UriHasPassword(std::string_view conninfo) {
  const std::size_t scheme = conninfo.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = conninfo.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?"));
  const std::size_t at = rest.rfind('@');
  return at != std::string_view::npos && rest.substr(0, at).find(':') != std::string_view::npos;
}

void RefusePassword(const std::string& conninfo) {
  char* error = nullptr;
  const ConninfoHandle options(PQconninfoParse(conninfo.c_str(), &error));
  const LibpqText error_text(error);
  if (!options) {
    // A malformed text may echo any part of itself in libpq's reason: it is quoted only when
    // the text cannot hold a password.
    if (UriHasPassword(conninfo) || Contains(text::LowerAscii(conninfo), "password")) {
      throw Exception(kPasswordRefused);
    }
    throw Exception("endereço PostgreSQL inválido: " +
                    FirstLine(error_text ? error_text.get() : "sintaxe não reconhecida"));
  }
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    const std::string_view keyword = option->keyword;
    if ((keyword == "password" || keyword == "sslpassword") && option->val != nullptr &&
        option->val[0] != '\0') {
      throw Exception(kPasswordRefused);
    }
  }
}

[[noreturn]] void ThrowConnectFailure(const PGconn* connection) {
  const std::string message = TextOrEmpty(PQerrorMessage(connection));
  const std::string lower = text::LowerAscii(message);
  const std::string place = Place(connection);
  const std::string user = TextOrEmpty(PQuser(connection));
  const std::string database = TextOrEmpty(PQdb(connection));
  if (Contains(lower, "no password supplied")) {
    throw Exception("o servidor PostgreSQL em " + place + " pede a senha do usuário '" + user +
                    "'; " + kPasswordWhere);
  }
  // TLS asked for (sslmode) where it cannot be had, or a server certificate that does not pass.
  if (Contains(lower, "ssl support is not compiled in")) {
    throw Exception("conexão TLS com o servidor PostgreSQL em " + place +
                    " indisponível: este krw foi compilado sem TLS (sslmode)");
  }
  if (Contains(lower, "server does not support ssl")) {
    throw Exception("o servidor PostgreSQL em " + place +
                    " não aceita TLS, e sslmode pede uma conexão TLS");
  }
  if (Contains(lower, "root certificate file") ||
      Contains(lower, "certificate verify failed") || Contains(lower, "server certificate for")) {
    throw Exception("o certificado do servidor PostgreSQL em " + place +
                    " não foi verificado (sslmode, sslrootcert): " + ConnectReason(message));
  }
  if (Contains(lower, "authentication failed") ||
      (Contains(lower, "role \"") && Contains(lower, "does not exist"))) {
    throw Exception("autenticação recusada pelo servidor PostgreSQL em " + place +
                    " para o usuário '" + user + "'");
  }
  if (Contains(lower, "database \"") && Contains(lower, "does not exist")) {
    throw Exception("banco de dados não encontrado: '" + database + "' no servidor PostgreSQL em " +
                    place);
  }
  if (Contains(lower, "could not connect") || Contains(lower, "connection refused") ||
      Contains(lower, "could not translate host name") || Contains(lower, "timeout expired") ||
      Contains(lower, "no route to host") || Contains(lower, "network is unreachable") ||
      Contains(lower, "no such file or directory") ||
      // A socket folder where the system has no local sockets (libpq on Windows under Wine).
      Contains(lower, "could not create socket")) {
    throw Exception("servidor PostgreSQL inacessível em " + place + ": " + ConnectReason(message));
  }
  throw Exception("falha ao conectar ao servidor PostgreSQL em " + place + ": " +
                  ConnectReason(message));
}

// ---------------------------------------------------------------------------------------------
// Notices and warnings the server sends (RAISE NOTICE in a view, a deprecation WARNING): libpq
// would print them raw, over several lines and with whatever control characters the server put
// in them. Each becomes one line of ours, its control characters blanked and its text cut; a
// flood (a notice per row) is cut off after a few lines.

constexpr int kMaxNoticeLines = 20;
constexpr std::size_t kMaxNoticeBytes = 300;

// The lines a connection has shown so far.
struct NoticeLines {
  int shown = 0;
};

void ReceiveNotice(void* context, const PGresult* notice) {
  auto* lines = static_cast<NoticeLines*>(context);
  if (lines->shown > kMaxNoticeLines) return;
  std::string line;
  if (++lines->shown > kMaxNoticeLines) {
    line = "krw: aviso do servidor PostgreSQL: demais avisos omitidos";
  } else {
    std::string severity = TextOrEmpty(PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED));
    if (severity.empty()) severity = TextOrEmpty(PQresultErrorField(notice, PG_DIAG_SEVERITY));
    std::string text = TextOrEmpty(PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY));
    if (text.empty()) text = TextOrEmpty(PQresultErrorMessage(notice));
    for (char& c : severity) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    if (text.size() > kMaxNoticeBytes) {
      text.resize(text::Utf8BoundaryAtOrBefore(text, kMaxNoticeBytes));
      text += "…";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    line = "krw: aviso do servidor PostgreSQL" +
           (severity.empty() ? std::string() : " (" + severity.substr(0, 16) + ")") + ": " + text;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// ---------------------------------------------------------------------------------------------
// Values in the text form of the ISO date style.

[[noreturn]] void ThrowBadValue(const char* column, std::string_view text) {
  throw EDatabaseError("valor não suportado na coluna '" + std::string(column) + "': '" +
                       std::string(text) + "'");
}

template <class Number>
bool ParseNumber(std::string_view text, Number& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// A decimal text such as "-12345.67" (the form numeric takes) read without the general parser:
// with at most 15 digits the digits form an integer that a double holds exactly, and one
// division by an exact power of ten is correctly rounded, so the result equals the general
// parser's. Other texts (exponents, NaN, Infinity, long numbers) go to the general parser.
bool ParseDecimal(std::string_view text, double& out) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t pos = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++pos;
  int64_t digits = 0;
  int count = 0;
  int decimals = 0;
  bool point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') {
      if (++count > 15) return ParseNumber(text, out);
      digits = digits * 10 + (c - '0');
      if (point) ++decimals;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return ParseNumber(text, out);
    }
  }
  if (count == 0) return ParseNumber(text, out);
  const double value = static_cast<double>(digits) / kPowers[decimals];
  out = negative ? -value : value;
  return true;
}

// ---------------------------------------------------------------------------------------------

class PostgresqlConnection;

// A client dataset's statement as a cursor of its own in the session's transaction (and so in
// its snapshot), fetched a batch at a time as the ranges ask for rows. The connection ends every
// feed still open before it closes.
class PostgresqlFeed final : public RowFeed {
 public:
  PostgresqlFeed(PostgresqlConnection& connection, std::string cursor, const std::string& statement,
                 TDataSet& dataset);
  ~PostgresqlFeed() override;
  bool Fetch(DataSetLoader& into, std::size_t rows) override;
  void Restart() override;
  TDataSet& Dataset() const noexcept { return *dataset_; }

 private:
  friend class PostgresqlConnection;
  void Declare();
  void FetchBatch();

  PostgresqlConnection& connection_;
  std::string cursor_;
  std::string fetch_;  // the FETCH of the next batch
  TDataSet* dataset_;
  ResultHandle batch_;
  // The next batch, asked for as soon as this one arrived, so that the server reads and sends it
  // while this one goes into the dataset: received into next_batch_ when the connection needs
  // to send another command first (one command is in flight at a time).
  ResultHandle next_batch_;
  bool prefetched_ = false;
  int next_ = 0;  // the batch's first row not handed out yet
  int size_ = 0;
  bool last_batch_ = false;
  int transaction_ = 0;  // the connection's transaction the cursor was declared in
  std::vector<TFieldType> types_;
};

std::unique_ptr<HostConnection> OpenReader(const std::string& conninfo,
                                           const std::string& snapshot);

// Whether a text is an exported snapshot's identifier as the server writes it: groups of
// hexadecimal digits joined by '-' ("00000003-0000001B-1").
bool IsSnapshotId(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-' || id.back() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '-';
  });
}

class PostgresqlConnection final : public HostConnection {
 public:
  // `conninfo`: what the connection was opened with, for the print's readers (empty: a reader,
  // whose statements read on it alone).
  PostgresqlConnection(ConnectionHandle connection, std::unique_ptr<NoticeLines> notices,
                       std::string conninfo)
      : conninfo_(std::move(conninfo)),
        notices_(std::move(notices)),
        connection_(std::move(connection)),
        description_("PostgreSQL: banco '" + TextOrEmpty(PQdb(connection_.get())) + "' em " +
                     Place(connection_.get()) + ", usuário '" +
                     TextOrEmpty(PQuser(connection_.get())) + "'") {}

  ~PostgresqlConnection() override {
    readers_.End();
    // The cursors still open are read to their end into their datasets, which keep the rows.
    while (!feeds_.empty()) DataSetLoader::DetachFeed(feeds_.back()->Dataset());
    // Nothing was written, but the transaction is ended explicitly rather than by the server
    // noticing the socket close. A failure here has nothing left to undo.
    Settle();
    if (PQstatus(connection_.get()) == CONNECTION_OK &&
        PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) {
      const ResultHandle ignored(PQexec(connection_.get(), "ROLLBACK"));
    }
  }

  PostgresqlConnection(const PostgresqlConnection&) = delete;
  PostgresqlConnection& operator=(const PostgresqlConnection&) = delete;

  void Query(const std::string& statement, TDataSet& dataset) override {
    DataSetLoader into(dataset);
    PGconn* connection = connection_.get();
    if (PQstatus(connection) != CONNECTION_OK) {
      throw EDatabaseError("conexão com o servidor PostgreSQL perdida");
    }
    // One statement only: the extended protocol refuses a text with several, and a cursor takes
    // only a query.
    const std::string declare =
        std::string("DECLARE ") + kCursorName + " NO SCROLL CURSOR FOR " + statement;
    Check(Execute(declare.c_str()), PGRES_COMMAND_OK);
    cursor_open_ = true;
    // A value that cannot be read, or a full memory, leaves the loop with the cursor open.
    struct CloseOnExit {
      PostgresqlConnection* self;
      ~CloseOnExit() { self->CloseCursor(); }
    } close_on_exit{this};

    // The next batch is asked for before this one is loaded, so that the server reads and sends
    // it while the rows already here go into the dataset. At most two batches are held.
    const std::string fetch =
        "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM " + kCursorName;
    SendFetch(fetch);
    bool fields_added = false;
    std::size_t loaded = 0;
    std::size_t reserved = 0;
    for (;;) {
      const ResultHandle batch = Check(ReceiveFetch(), PGRES_TUPLES_OK);
      const int rows = PQntuples(batch.get());
      const int columns = PQnfields(batch.get());
      const bool more = rows == kFetchRows;
      if (more) SendFetch(fetch);
      if (!fields_added) {
        types_.resize(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column) {
          types_[column] = FieldTypeOf(PQftype(batch.get(), column));
          into.AddField(PQfname(batch.get(), column), types_[column]);
        }
        fields_added = true;
      }
      if (loaded + static_cast<std::size_t>(rows) > reserved) {
        reserved = std::max(reserved * 2, loaded + static_cast<std::size_t>(rows));
        into.Reserve(reserved);
      }
      LoadRows(batch.get(), rows, columns, into);
      loaded += static_cast<std::size_t>(rows);
      if (!more) break;
    }
    const std::string close = std::string("CLOSE ") + kCursorName;
    Check(Execute(close.c_str()), PGRES_COMMAND_OK);
    cursor_open_ = false;
    into.Finish();
  }

  // The connection holds its transaction from open to close; a print marks where its readers
  // may be started and must be ended.
  void BeginSnapshot() override { ++snapshot_depth_; }
  void EndSnapshot() noexcept override {
    if (snapshot_depth_ == 0 || --snapshot_depth_ > 0) return;
    readers_.End();
  }

  std::unique_ptr<RowFeed> OpenParallelFeed(const std::string& statement, TDataSet& into) override {
    if (conninfo_.empty() || snapshot_depth_ == 0) return nullptr;
    return readers_.Open(statement, into, [this] { return MakeReaders(); });
  }

  void AllowParallelReads(bool allowed) override { readers_.Allow(allowed); }
  int ParallelFeedsOpened() const noexcept override { return readers_.Opened(); }

  std::unique_ptr<RowFeed> OpenFeed(const std::string& statement, TDataSet& into) override {
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
      throw EDatabaseError("conexão com o servidor PostgreSQL perdida");
    }
    if (std::unique_ptr<RowFeed> parallel = OpenParallelFeed(statement, into)) return parallel;
    auto feed = std::make_unique<PostgresqlFeed>(
        *this, "krw_feed_" + std::to_string(++feed_serial_), statement, into);
    feeds_.push_back(feed.get());
    return feed;
  }

  std::string Describe() const override { return description_; }

  bool HasTable(std::string_view name) override {
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
      throw EDatabaseError("conexão com o servidor PostgreSQL perdida");
    }
    // to_regclass resolves the name as the statement would (folded to lower case, along the
    // search path) and gives null, not an error, when there is none.
    Settle();
    const std::string text(name);
    const char* const values[] = {text.c_str()};
    const ResultHandle found =
        Check(ResultHandle(PQexecParams(connection_.get(), "SELECT to_regclass($1) IS NOT NULL", 1,
                                        nullptr, values, nullptr, nullptr, 0)),
              PGRES_TUPLES_OK);
    return PQntuples(found.get()) == 1 && PQgetvalue(found.get(), 0, 0)[0] == 't';
  }

 private:
  friend class PostgresqlFeed;

  // The readers of the print in progress, started at its first statement: each connects as
  // this connection did and reads the snapshot this transaction exports. Null when the
  // statements read on this connection.
  std::unique_ptr<data::ReaderPool> MakeReaders() {
    if (PQstatus(connection_.get()) != CONNECTION_OK) return nullptr;
    if (HasForeignTables()) return nullptr;
    const ResultHandle exported = Execute("SELECT pg_export_snapshot()");
    if (!exported || PQresultStatus(exported.get()) != PGRES_TUPLES_OK ||
        PQntuples(exported.get()) != 1 || PQgetisnull(exported.get(), 0, 0) != 0) {
      RecoverTransaction();
      return nullptr;
    }
    const std::string snapshot = PQgetvalue(exported.get(), 0, 0);
    if (!IsSnapshotId(snapshot)) return nullptr;
    try {
      return std::make_unique<data::ReaderPool>(
          data::kReadersPerPrint,
          [conninfo = conninfo_, snapshot] { return OpenReader(conninfo, snapshot); });
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  // Whether the database holds foreign tables (a table partitioned by company with partitions
  // on other servers, through postgres_fdw or the like). An exported snapshot is this server's
  // only: each session reaching a foreign server opens a remote transaction there with a
  // snapshot of its own, so readers on sessions of their own would each see the shard at
  // another moment. On this one session every statement reads a shard in the one remote
  // transaction, one snapshot of it, so the print reads there. True when it cannot be told.
  bool HasForeignTables() {
    const ResultHandle found =
        Execute("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_foreign_table)");
    if (!found || PQresultStatus(found.get()) != PGRES_TUPLES_OK || PQntuples(found.get()) != 1) {
      RecoverTransaction();
      return true;
    }
    return PQgetvalue(found.get(), 0, 0)[0] != 'f';
  }

  void Forget(const PostgresqlFeed* feed) noexcept {
    feeds_.erase(std::remove(feeds_.begin(), feeds_.end(), feed), feeds_.end());
  }

  // Closes a feed's cursor; a failure leaves the transaction as RecoverTransaction makes it.
  void CloseFeedCursor(const std::string& cursor, int transaction) noexcept {
    Settle();
    PGconn* connection = connection_.get();
    // A cursor of a transaction that failed and was replaced is gone already.
    if (transaction != transaction_ || PQstatus(connection) != CONNECTION_OK ||
        PQtransactionStatus(connection) != PQTRANS_INTRANS) {
      return;
    }
    const std::string close = "CLOSE " + cursor;
    const ResultHandle closed(PQexec(connection, close.c_str()));
    RecoverTransaction();
  }

  // Receives the batch a feed asked for ahead, into that feed, so that the connection is free
  // for the next command.
  void Settle() noexcept {
    if (prefetching_ == nullptr) return;
    PostgresqlFeed* const feed = prefetching_;
    prefetching_ = nullptr;
    feed->next_batch_ = ReceiveFetch();
  }

  // Asks for a feed's next batch without waiting for it.
  void Prefetch(PostgresqlFeed& feed) {
    Settle();
    SendFetch(feed.fetch_);
    prefetching_ = &feed;
    feed.prefetched_ = true;
  }

  void SendFetch(const std::string& fetch) {
    if (PQsendQueryParams(connection_.get(), fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                          0) == 0) {
      ThrowLost(nullptr);
    }
    fetch_in_flight_ = true;
  }

  // The result of the FETCH in flight; its end (a null result) is read too, so that the
  // connection is free for the next command.
  ResultHandle ReceiveFetch() noexcept {
    ResultHandle result(PQgetResult(connection_.get()));
    while (PGresult* further = PQgetResult(connection_.get())) {
      if (result && PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
        result.reset(further);  // a later error outranks the rows
      } else {
        PQclear(further);
      }
    }
    fetch_in_flight_ = false;
    return result;
  }

  ResultHandle Execute(const char* command) {
    Settle();
    return ResultHandle(
        PQexecParams(connection_.get(), command, 0, nullptr, nullptr, nullptr, nullptr, 0));
  }

  // The result when it has the expected status; otherwise raises the statement's error (the
  // caller, ExecutarSQL, adds the statement to it).
  ResultHandle Check(ResultHandle result, ExecStatusType expected) {
    if (result && PQresultStatus(result.get()) == expected) return result;
    Fail(result.get());
  }

  [[noreturn]] void ThrowLost(const PGresult* result) {
    std::string reason =
        result != nullptr
            ? FirstLine(TextOrEmpty(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)))
            : std::string();
    if (reason.empty()) reason = ConnectReason(TextOrEmpty(PQerrorMessage(connection_.get())));
    throw EDatabaseError("conexão com o servidor PostgreSQL perdida" +
                         (reason.empty() ? std::string() : ": " + reason));
  }

  [[noreturn]] void Fail(const PGresult* result) {
    PGconn* connection = connection_.get();
    const std::string sqlstate = result != nullptr
                                     ? TextOrEmpty(PQresultErrorField(result, PG_DIAG_SQLSTATE))
                                     : std::string();
    // Class 08 is a connection exception; 57P01-57P03 a server shutting the session down.
    if (PQstatus(connection) != CONNECTION_OK || sqlstate.rfind("08", 0) == 0 ||
        sqlstate.rfind("57P0", 0) == 0) {
      ThrowLost(result);
    }
    std::string reason =
        result != nullptr
            ? FirstLine(TextOrEmpty(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)))
            : std::string();
    if (reason.empty()) reason = FirstLine(TextOrEmpty(PQerrorMessage(connection)));
    std::string message;
    if (sqlstate == "42P01") {
      // relation "name" does not exist: the name is the first quoted word.
      const std::size_t open = reason.find('"');
      const std::size_t close = open == std::string::npos ? open : reason.find('"', open + 1);
      message = close == std::string::npos
                    ? "tabela não encontrada: " + reason
                    : "tabela não encontrada: '" + reason.substr(open + 1, close - open - 1) + "'";
    } else {
      message = "erro do banco de dados PostgreSQL: " + reason;
      if (!sqlstate.empty()) message += " (SQLSTATE " + sqlstate + ")";
    }
    RecoverTransaction();
    throw EDatabaseError(std::move(message));
  }

  // A failed statement aborts the transaction; a new one lets the connection run the next
  // statement (a print stops at the first failure, but a host may go on).
  void RecoverTransaction() noexcept {
    Settle();
    PGconn* connection = connection_.get();
    if (PQtransactionStatus(connection) == PQTRANS_INERROR) {
      const ResultHandle rollback(PQexec(connection, "ROLLBACK"));
      const ResultHandle begin(PQexec(connection, kBeginTransaction));
      cursor_open_ = false;
      ++transaction_;
    }
  }

  void CloseCursor() noexcept {
    Settle();
    if (fetch_in_flight_) ReceiveFetch();
    if (!cursor_open_) return;
    cursor_open_ = false;
    if (PQstatus(connection_.get()) != CONNECTION_OK) return;
    const std::string close = std::string("CLOSE ") + kCursorName;
    const ResultHandle closed(PQexec(connection_.get(), close.c_str()));
    RecoverTransaction();
  }

  void LoadRows(const PGresult* batch, int rows, int columns, DataSetLoader& into) {
    LoadRowRange(batch, 0, rows, columns, types_, into);
  }

 public:
  // Rows `from` to `to` (exclusive) of a batch, typed by `types`.
  static void LoadRowRange(const PGresult* batch, int from, int to, int columns,
                           const std::vector<TFieldType>& types, DataSetLoader& into) {
    for (int row = from; row < to; ++row) {
      for (int column = 0; column < columns; ++column) {
        if (PQgetisnull(batch, row, column) != 0) {
          into.AppendNull(column);
          continue;
        }
        const std::string_view text(PQgetvalue(batch, row, column),
                                    static_cast<std::size_t>(PQgetlength(batch, row, column)));
        switch (types[column]) {
          case TFieldType::ftInteger: {
            int64_t value = 0;
            if (!ParseNumber(text, value)) ThrowBadValue(PQfname(batch, column), text);
            into.AppendInteger(column, value);
            break;
          }
          case TFieldType::ftFloat: {
            double value = 0;
            if (!ParseDecimal(text, value)) ThrowBadValue(PQfname(batch, column), text);
            into.AppendReal(column, value);
            break;
          }
          case TFieldType::ftDate:
          case TFieldType::ftDateTime: {
            TDateTime value = 0;
            if (!text::ParseIsoDateTime(text, types[column] == TFieldType::ftDateTime, value)) {
              ThrowBadValue(PQfname(batch, column), text);
            }
            into.AppendReal(column, value);
            break;
          }
          case TFieldType::ftString:
            into.AppendText(column, text);
            break;
        }
      }
    }
  }

 private:
  std::string conninfo_;
  std::unique_ptr<NoticeLines> notices_;  // the notice receiver's; outlives the connection
  ConnectionHandle connection_;
  std::string description_;
  std::vector<TFieldType> types_;
  bool cursor_open_ = false;
  bool fetch_in_flight_ = false;
  std::vector<PostgresqlFeed*> feeds_;
  PostgresqlFeed* prefetching_ = nullptr;  // the feed whose next batch is in flight
  int feed_serial_ = 0;
  int transaction_ = 0;  // counts the transactions RecoverTransaction began
  int snapshot_depth_ = 0;
  data::SnapshotReaders readers_;
};

PostgresqlFeed::PostgresqlFeed(PostgresqlConnection& connection, std::string cursor,
                               const std::string& statement, TDataSet& dataset)
    : RowFeed(statement),
      connection_(connection),
      cursor_(std::move(cursor)),
      fetch_("FETCH FORWARD " + std::to_string(kFetchRows) + " FROM " + cursor_),
      dataset_(&dataset) {
  Declare();
  FetchBatch();
  DataSetLoader into(dataset);
  const int columns = PQnfields(batch_.get());
  types_.resize(static_cast<std::size_t>(columns));
  for (int column = 0; column < columns; ++column) {
    types_[column] = FieldTypeOf(PQftype(batch_.get(), column));
    into.AddField(PQfname(batch_.get(), column), types_[column]);
  }
}

PostgresqlFeed::~PostgresqlFeed() {
  if (connection_.prefetching_ == this) connection_.Settle();
  connection_.CloseFeedCursor(cursor_, transaction_);
  connection_.Forget(this);
}

void PostgresqlFeed::Declare() {
  if (PQstatus(connection_.connection_.get()) != CONNECTION_OK) {
    throw EDatabaseError("conexão com o servidor PostgreSQL perdida");
  }
  const std::string declare = "DECLARE " + cursor_ + " NO SCROLL CURSOR FOR " + Statement();
  connection_.Check(connection_.Execute(declare.c_str()), PGRES_COMMAND_OK);
  transaction_ = connection_.transaction_;
}

void PostgresqlFeed::FetchBatch() {
  ResultHandle result;
  if (prefetched_) {
    if (connection_.prefetching_ == this) connection_.Settle();
    result = std::move(next_batch_);
    prefetched_ = false;
  } else {
    result = connection_.Execute(fetch_.c_str());
  }
  batch_.reset();
  batch_ = connection_.Check(std::move(result), PGRES_TUPLES_OK);
  size_ = PQntuples(batch_.get());
  next_ = 0;
  last_batch_ = size_ < kFetchRows;
  if (!last_batch_) connection_.Prefetch(*this);
}

bool PostgresqlFeed::Fetch(DataSetLoader& into, std::size_t rows) {
  std::size_t done = 0;
  while (done < rows) {
    if (next_ == size_) {
      if (last_batch_) return false;
      FetchBatch();
      continue;
    }
    const int take = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(size_ - next_), rows - done));
    PostgresqlConnection::LoadRowRange(batch_.get(), next_, next_ + take,
                                       static_cast<int>(types_.size()), types_, into);
    next_ += take;
    done += static_cast<std::size_t>(take);
  }
  return !(next_ == size_ && last_batch_);
}

void PostgresqlFeed::Restart() {
  if (connection_.prefetching_ == this) connection_.Settle();
  next_batch_.reset();
  prefetched_ = false;
  const std::string close = "CLOSE " + cursor_;
  connection_.Check(connection_.Execute(close.c_str()), PGRES_COMMAND_OK);
  Declare();
  FetchBatch();
}

}  // namespace

namespace data {

namespace {
std::mutex g_connect_mutex;  // see ConnectPostgresql
}  // namespace

void FinishPostgresql(PGconn* connection) noexcept {
  if (connection == nullptr) return;
  const std::lock_guard<std::mutex> lock(g_connect_mutex);
  PQfinish(connection);
}

ConnectionHandle ConnectPostgresql(const std::string& conninfo) {
  RefusePassword(conninfo);
  os::HoldSocketLibrary();
  // Entries before the expanded connection string are defaults it may override; those after it
  // are forced.
#if defined(_WIN32)
  // PGPASSWORD read here in UTF-8 and given as a default: libpq on Windows reads the
  // environment in the ANSI code page, where a password with accents is not the one typed.
  const std::string password = os::EnvironmentValue("PGPASSWORD");
#else
  const std::string password;  // libpq reads PGPASSWORD itself, the bytes as they are
#endif
  const char* const keywords[] = {"connect_timeout", "fallback_application_name", "password",
                                  "dbname", "client_encoding", nullptr};
  const char* const values[] = {"10", "krw", password.c_str(), conninfo.c_str(), "UTF8", nullptr};
  ConnectionHandle connection;
  {
    const std::lock_guard<std::mutex> lock(g_connect_mutex);
    connection.reset(PQconnectdbParams(keywords, values, 1));
  }
  if (!connection) throw Exception("memória insuficiente para conectar ao servidor PostgreSQL");
  if (PQstatus(connection.get()) != CONNECTION_OK) ThrowConnectFailure(connection.get());
  return connection;
}

}  // namespace data

std::unique_ptr<HostConnection> OpenPostgresql(const std::string& conninfo) {
  ConnectionHandle connection = data::ConnectPostgresql(conninfo);
  auto notices = std::make_unique<NoticeLines>();
  PQsetNoticeReceiver(connection.get(), &ReceiveNotice, notices.get());

  const ResultHandle begin(PQexec(connection.get(), kBeginSession));
  if (!begin || PQresultStatus(begin.get()) != PGRES_COMMAND_OK) {
    const std::string reason =
        begin ? TextOrEmpty(PQresultErrorField(begin.get(), PG_DIAG_MESSAGE_PRIMARY))
              : FirstLine(TextOrEmpty(PQerrorMessage(connection.get())));
    throw Exception("falha ao iniciar a sessão no servidor PostgreSQL em " +
                    Place(connection.get()) + ": " + reason);
  }
  return std::make_unique<PostgresqlConnection>(std::move(connection), std::move(notices),
                                                conninfo);
}

namespace {

// A print's reader: connected as the print's connection was, its transaction reading the
// snapshot `snapshot` (an identifier the server gave, checked for its shape) names.
std::unique_ptr<HostConnection> OpenReader(const std::string& conninfo,
                                           const std::string& snapshot) {
  ConnectionHandle connection = data::ConnectPostgresql(conninfo);
  auto notices = std::make_unique<NoticeLines>();
  PQsetNoticeReceiver(connection.get(), &ReceiveNotice, notices.get());
  const std::string begin = std::string(kBeginReader) + "'" + snapshot + "'";
  const ResultHandle begun(PQexec(connection.get(), begin.c_str()));
  if (!begun || PQresultStatus(begun.get()) != PGRES_COMMAND_OK) {
    throw Exception("falha ao ler o instantâneo do servidor PostgreSQL");
  }
  return std::make_unique<PostgresqlConnection>(std::move(connection), std::move(notices),
                                                std::string());
}

}  // namespace

}  // namespace krw
