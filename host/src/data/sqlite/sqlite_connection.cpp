// The SQLite backend: the only code that includes sqlite3.h.

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "data/parallel_reads.h"
#include "data/sqlite/sqlite_leftovers.h"
#include "data/sqlite/sqlite_session.h"
#include "krw/host/connection.h"
#include "krw/host/dataset_loader.h"
#include "krw/host/os.h"
#include "text/ascii.h"
#include "text/iso_date.h"

namespace krw {

namespace {

using data::DatabaseHandle;
using data::StatementHandle;
using data::ThrowDatabaseError;

// The field type of a column from its declared type; `value_type` (the first row's storage
// class) decides for expressions, which have no declared type.
TFieldType TypeFromDeclaration(const char* declared, int value_type) {
  if (declared == nullptr || *declared == '\0') {
    switch (value_type) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        // A whole number in the first row may be followed by fractions (a NUMERIC column keeps
        // whole amounts as integers, so COALESCE(VLTOTREC, 0) starts with one): read as float,
        // later rows keep their fractions.
        return TFieldType::ftFloat;
      default:
        return TFieldType::ftString;
    }
  }
  const std::string type = text::UpperAscii(declared);
  auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
  if (has("TIMESTAMP") || has("DATETIME")) return TFieldType::ftDateTime;
  if (type.rfind("DATE", 0) == 0) return TFieldType::ftDate;
  if (has("INT")) return TFieldType::ftInteger;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return TFieldType::ftString;
  if (has("NUMERIC") || has("DECIMAL") || has("REAL") || has("DOUB") || has("FLOA")) {
    return TFieldType::ftFloat;
  }
  return TFieldType::ftString;
}

std::string_view ValueText(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int bytes = sqlite3_value_bytes(value);
  return text == nullptr ? std::string_view()
                         : std::string_view(text, static_cast<std::size_t>(bytes));
}

// The message shows the value as read: a BLOB as its SQL literal x'...', control characters of a
// text (a NUL would end the message) as '?'.
[[noreturn]] void ThrowBadValue(const TField& field, sqlite3_value* cell, int value_type) {
  std::string shown;
  if (value_type == SQLITE_BLOB) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(cell));
    const int size = sqlite3_value_bytes(cell);
    shown = "x'";
    for (int i = 0; i < size; ++i) {
      shown.push_back(kHex[bytes[i] >> 4]);
      shown.push_back(kHex[bytes[i] & 0xF]);
    }
    shown += "'";
  } else {
    shown = "'" + std::string(ValueText(cell)) + "'";
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) {
      if (static_cast<unsigned char>(shown[i]) < 0x20 || shown[i] == 0x7F) shown[i] = '?';
    }
  }
  throw EDatabaseError("valor inválido na coluna " + field.FieldName() + ": " + shown);
}

// A statement read in steps: prepared and checked (one read-only statement), its first row
// stepped and its fields typed; then its rows appended to a dataset as many at a time as asked.
class StatementReader {
 public:
  StatementReader(sqlite3* db, const std::string& statement, TDataSet& dataset)
      : db_(db), dataset_(&dataset) {
    Prepare(statement);
    DataSetLoader into(dataset);
    const int columns = sqlite3_column_count(handle_.get());
    types_.resize(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const int value_type =
          step_ == SQLITE_ROW ? sqlite3_column_type(handle_.get(), c) : SQLITE_NULL;
      types_[c] = TypeFromDeclaration(sqlite3_column_decltype(handle_.get(), c), value_type);
      into.AddField(sqlite3_column_name(handle_.get(), c), types_[c]);
    }
    last_date_text_.resize(types_.size());
    last_date_value_.assign(types_.size(), 0.0);
  }

  // Prepares the statement again and steps its first row; the fields stay as typed.
  void Restart(const std::string& statement) {
    StatementHandle old = std::move(handle_);
    Prepare(statement);
    old.reset();
  }

  // Appends up to `limit` rows; returns false once the last row has been read. `grow`: the
  // columns are reserved ahead in fourfold steps (a whole load, whose row count is known only
  // after the last row).
  bool Fetch(DataSetLoader& into, std::size_t limit, bool grow) {
    sqlite3_stmt* const raw = handle_.get();
    const int columns = static_cast<int>(types_.size());
    std::size_t rows = 0;
    std::size_t reserved = 0;
    for (; step_ == SQLITE_ROW && rows < limit; step_ = sqlite3_step(raw), ++rows) {
      if (grow && rows == reserved) {
        reserved = reserved < 1024 ? 4096 : reserved * 4;
        into.Reserve(reserved);
      }
      for (int c = 0; c < columns; ++c) {
        // One call per cell: the value is read through the sqlite3_value interfaces, which skip
        // the per-call checks of the sqlite3_column ones. The connection is never shared between
        // threads (it is opened without SQLite's locking), so the unprotected value is safe to
        // read until the next step.
        sqlite3_value* cell = sqlite3_column_value(raw, c);
        const int value_type = sqlite3_value_type(cell);
        if (value_type == SQLITE_NULL) {
          into.AppendNull(c);
          continue;
        }
        switch (types_[c]) {
          case TFieldType::ftInteger:
            if (value_type == SQLITE_INTEGER) {
              into.AppendInteger(c, sqlite3_value_int64(cell));
            } else if (value_type == SQLITE_FLOAT) {
              // A REAL beyond 64 bits (1e300, an infinity) has no integer value.
              const double real = std::trunc(sqlite3_value_double(cell));
              if (!(real >= -0x1p63 && real < 0x1p63))
                ThrowBadValue(*dataset_->Fields(c), cell, value_type);
              into.AppendInteger(c, static_cast<int64_t>(real));
            } else {
              ThrowBadValue(*dataset_->Fields(c), cell, value_type);
            }
            break;
          case TFieldType::ftFloat:
            if (value_type == SQLITE_INTEGER || value_type == SQLITE_FLOAT) {
              into.AppendReal(c, sqlite3_value_double(cell));
            } else {
              ThrowBadValue(*dataset_->Fields(c), cell, value_type);
            }
            break;
          case TFieldType::ftDate:
          case TFieldType::ftDateTime: {
            // Many rows share a date: the last text parsed per column is remembered.
            const std::string_view text = ValueText(cell);
            if (text != last_date_text_[c] || last_date_text_[c].empty()) {
              TDateTime value;
              if (value_type != SQLITE_TEXT ||
                  !text::ParseIsoDateTime(text, types_[c] == TFieldType::ftDateTime, value)) {
                ThrowBadValue(*dataset_->Fields(c), cell, value_type);
              }
              last_date_text_[c].assign(text);
              last_date_value_[c] = value;
            }
            into.AppendReal(c, last_date_value_[c]);
            break;
          }
          case TFieldType::ftString:
            into.AppendText(c, ValueText(cell));
            break;
        }
      }
    }
    if (step_ == SQLITE_ROW) return true;
    if (step_ != SQLITE_DONE) ThrowDatabaseError(db_, step_);
    return false;
  }

 private:
  void Prepare(const std::string& statement) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int prepared = sqlite3_prepare_v2(db_, statement.c_str(),
                                            static_cast<int>(statement.size() + 1), &raw, &tail);
    handle_.reset(raw);
    if (prepared != SQLITE_OK) ThrowDatabaseError(db_, prepared);
    if (raw == nullptr) throw EDatabaseError("erro do banco de dados: instrução vazia");
    for (; tail != nullptr && *tail != '\0'; ++tail) {
      if (static_cast<unsigned char>(*tail) > 32 && *tail != ';') {
        throw EDatabaseError("erro do banco de dados: a instrução contém mais de um comando");
      }
    }
    if (!sqlite3_stmt_readonly(raw)) {
      throw EDatabaseError("erro do banco de dados: só consultas são permitidas");
    }
    step_ = sqlite3_step(raw);
    if (step_ != SQLITE_ROW && step_ != SQLITE_DONE) ThrowDatabaseError(db_, step_);
  }

  sqlite3* db_;
  TDataSet* dataset_;
  StatementHandle handle_;
  int step_ = SQLITE_DONE;
  std::vector<TFieldType> types_;
  std::vector<std::string> last_date_text_;
  std::vector<TDateTime> last_date_value_;
};

class SqliteConnection;

// A client dataset's statement left open on its connection, read as the ranges need it. The
// connection ends every feed still open before it ends its snapshot or closes.
class SqliteFeed final : public RowFeed {
 public:
  SqliteFeed(SqliteConnection& connection, sqlite3* db, const std::string& statement,
             TDataSet& dataset);
  ~SqliteFeed() override;
  bool Fetch(DataSetLoader& into, std::size_t rows) override {
    return reader_.Fetch(into, rows, false);
  }
  void Restart() override { reader_.Restart(Statement()); }
  TDataSet& Dataset() const noexcept { return *dataset_; }

 private:
  SqliteConnection& connection_;
  TDataSet* dataset_;
  StatementReader reader_;
};

// The database header (its first 100 bytes: the change counter a commit increments, the schema
// cookie, ...) as a connection holding its read lock sees it in the file.
using DatabaseHeader = std::array<unsigned char, 100>;

// The header read through the connection's own open file, or false when it cannot be read.
bool ReadHeader(sqlite3* db, DatabaseHeader& header) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return false;
  }
  return file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0) ==
         SQLITE_OK;
}

// Runs a one-row statement on `db` and gives its first column as text ("" when no row).
std::string SingleText(sqlite3* db, const char* statement) {
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, statement, -1, &raw, nullptr);
  StatementHandle handle(raw);
  if (prepared != SQLITE_OK) ThrowDatabaseError(db, prepared);
  const int step = sqlite3_step(raw);
  if (step == SQLITE_DONE) return std::string();
  if (step != SQLITE_ROW) ThrowDatabaseError(db, step);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  return text == nullptr ? std::string() : std::string(text);
}

std::unique_ptr<HostConnection> OpenReader(const std::string& path, const DatabaseHeader& header);

class SqliteConnection final : public HostConnection {
 public:
  SqliteConnection(DatabaseHandle db, std::string path, bool reader = false)
      : db_(std::move(db)), path_(std::move(path)), reader_(reader) {}

  std::string Describe() const override { return "SQLite '" + path_ + "'"; }

  bool HasTable(std::string_view name) override {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(
        db_.get(), "SELECT 1 FROM pragma_table_info(?1) LIMIT 1", -1, &raw, nullptr);
    StatementHandle handle(raw);
    if (prepared != SQLITE_OK) ThrowDatabaseError(db_.get(), prepared);
    const int bound =
        sqlite3_bind_text(raw, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (bound != SQLITE_OK) ThrowDatabaseError(db_.get(), bound);
    const int step = sqlite3_step(raw);
    if (step != SQLITE_ROW && step != SQLITE_DONE) ThrowDatabaseError(db_.get(), step);
    return step == SQLITE_ROW;
  }

  // A read transaction: its snapshot is taken by the first statement and kept to its end,
  // whatever a writer commits meanwhile (in WAL mode the writer goes on; otherwise it waits).
  void BeginSnapshot() override {
    if (snapshot_depth_++ > 0) return;
    const int begun = sqlite3_exec(db_.get(), "BEGIN DEFERRED", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) {
      snapshot_depth_ = 0;
      ThrowDatabaseError(db_.get(), begun);
    }
  }
  void EndSnapshot() noexcept override {
    if (snapshot_depth_ == 0 || --snapshot_depth_ > 0) return;
    readers_.End();
    EndFeeds();
    // Nothing was written; a transaction SQLite already ended after an error is no fault here.
    if (sqlite3_get_autocommit(db_.get()) == 0) {
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  void Query(const std::string& statement, TDataSet& dataset) override {
    StatementReader reader(db_.get(), statement, dataset);
    DataSetLoader into(dataset);
    reader.Fetch(into, static_cast<std::size_t>(-1), true);
    into.Finish();
  }

  std::unique_ptr<RowFeed> OpenFeed(const std::string& statement, TDataSet& into) override {
    if (std::unique_ptr<RowFeed> parallel = OpenParallelFeed(statement, into)) return parallel;
    auto feed = std::make_unique<SqliteFeed>(*this, db_.get(), statement, into);
    feeds_.push_back(feed.get());
    return feed;
  }

  std::unique_ptr<RowFeed> OpenParallelFeed(const std::string& statement, TDataSet& into) override {
    if (reader_ || snapshot_depth_ == 0) return nullptr;
    return readers_.Open(statement, into, [this] { return MakeReaders(); });
  }

  void AllowParallelReads(bool allowed) override { readers_.Allow(allowed); }
  int ParallelFeedsOpened() const noexcept override { return readers_.Opened(); }

  // The header as this connection sees it once it holds its read lock (the read transaction's
  // first read takes it and keeps it to the end). False when it cannot be read.
  bool LockAndReadHeader(DatabaseHeader& header) {
    SingleText(db_.get(), "PRAGMA schema_version");
    return ReadHeader(db_.get(), header);
  }

  ~SqliteConnection() override {
    readers_.End();
    EndFeeds();
  }

  void Forget(const SqliteFeed* feed) noexcept {
    feeds_.erase(std::remove(feeds_.begin(), feeds_.end(), feed), feeds_.end());
  }

 private:
  // The statements still open are read to their end into their datasets, which keep the rows:
  // the snapshot they read is about to end.
  void EndFeeds() noexcept {
    while (!feeds_.empty()) DataSetLoader::DetachFeed(feeds_.back()->Dataset());
  }

  // The readers of the print in progress, started at its first statement; null when its
  // statements read on this connection. Readers share the snapshot only in rollback-journal
  // mode: a reader's read lock keeps every writer from committing, so readers that take theirs
  // while this connection holds its own see the database it sees, and each checks that it does
  // (the same header). In WAL mode a writer commits beside the readers and only a snapshot
  // handle would let a second connection read this one's state (SQLite's snapshot interface,
  // which Debian's SQLite is built without): one connection. So too for a database that is not
  // a file.
  std::unique_ptr<data::ReaderPool> MakeReaders() {
    const char* file = sqlite3_db_filename(db_.get(), "main");
    if (file == nullptr || *file == '\0') return nullptr;
    try {
      if (text::LowerAscii(SingleText(db_.get(), "PRAGMA journal_mode")) == "wal") return nullptr;
      DatabaseHeader header{};
      if (!LockAndReadHeader(header)) return nullptr;
      const std::string path = file;
      return std::make_unique<data::ReaderPool>(
          data::kReadersPerPrint, [path, header] { return OpenReader(path, header); });
    } catch (const std::exception&) {
      return nullptr;  // read on this connection; its own statements raise what is wrong
    }
  }

  DatabaseHandle db_;
  std::string path_;
  bool reader_;  // a print's reader: its statements read on it alone
  int snapshot_depth_ = 0;
  std::vector<SqliteFeed*> feeds_;
  data::SnapshotReaders readers_;
};

// A reader's connection: read-only, in a read transaction whose lock is taken while the print's
// connection holds its own, seeing the same header. It waits only briefly for a lock: readers
// taking theirs at once meet on Windows, where a read lock is taken through the pending lock;
// a writer about to commit holds the pending lock until the print ends, so the reader then
// fails, and the print reads on its own connection.
std::unique_ptr<HostConnection> OpenReader(const std::string& path, const DatabaseHeader& header) {
  constexpr int kReaderBusyMs = 250;
  DatabaseHandle db =
      data::OpenDatabase(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kReaderBusyMs);
  auto connection = std::make_unique<SqliteConnection>(std::move(db), path, true);
  connection->BeginSnapshot();
  DatabaseHeader seen{};
  if (!connection->LockAndReadHeader(seen) || seen != header) {
    throw Exception("o banco de dados mudou entre as leituras");
  }
  return connection;
}

SqliteFeed::SqliteFeed(SqliteConnection& connection, sqlite3* db, const std::string& statement,
                       TDataSet& dataset)
    : RowFeed(statement),
      connection_(connection),
      dataset_(&dataset),
      reader_(db, statement, dataset) {}

SqliteFeed::~SqliteFeed() {
  connection_.Forget(this);
}

}  // namespace

std::unique_ptr<HostConnection> OpenSqlite(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(os::PathFromUtf8(path), error);
  // A FIFO or a device would block the open or be read without end (and on Windows the path
  // library does not see a device at all).
  const bool device = os::IsDevice(path);
  if (path.empty() || (!device && !std::filesystem::exists(status))) {
    throw Exception("banco de dados não encontrado: '" + path + "'");
  }
  if (std::filesystem::is_directory(status)) {
    throw Exception("'" + path + "' é uma pasta, não um banco de dados SQLite");
  }
  if (device || !std::filesystem::is_regular_file(status)) {
    throw Exception("'" + path +
                    "' não é um arquivo comum e não pode ser um banco de dados SQLite");
  }
  // Read-only and never created. A connection is used by one thread at a time, so SQLite's own
  // locking is left out.
  DatabaseHandle db;
  try {
    db = data::OpenDatabase(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  } catch (const Exception&) {
    // A writer's leftovers are told as what they are, or read around where that is safe; an
    // immutable database is read on its one connection.
    DatabaseHandle immutable = data::DiagnoseReadOnlyOpen(path);
    if (!immutable) throw;
    return std::make_unique<SqliteConnection>(std::move(immutable), path, true);
  }
  return std::make_unique<SqliteConnection>(std::move(db), path);
}

}  // namespace krw
