// The PostgreSQL side of the import's write seam, on libpq. Inserts whose outcome is not needed at
// once are sent in pipeline mode, a batch at a time, so that a row does not wait for the server's
// answer to the one before it.

#include <libpq-fe.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/import_connection.h"
#include "data/postgresql/postgresql_session.h"
#include "krw/platform.h"

namespace krw::data {
namespace {

// Queued inserts between two synchronisations: enough to hide the round trip, few enough that the
// server's answers never fill the socket while the client is still sending.
constexpr int kPipelineBatch = 512;

std::string TextOrEmpty(const char* text) {
  return text == nullptr ? std::string() : text;
}

std::string FirstLine(std::string text) {
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

std::string ErrorMessage(PGconn* connection, const PGresult* result) {
  std::string reason = result != nullptr
                           ? TextOrEmpty(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
                           : std::string();
  if (reason.empty()) reason = TextOrEmpty(PQerrorMessage(connection));
  std::string message = "erro do banco de dados PostgreSQL: " + FirstLine(reason);
  const std::string sqlstate =
      result != nullptr ? TextOrEmpty(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : "";
  if (!sqlstate.empty()) message += " (SQLSTATE " + sqlstate + ")";
  return message;
}

// "?" marks become "$1", "$2", ...; the import's statements hold no quoted "?".
std::string NumberedParameters(const std::string& sql, int& count) {
  std::string out;
  count = 0;
  for (const char c : sql) {
    if (c == '?') {
      out += '$' + std::to_string(++count);
    } else {
      out += c;
    }
  }
  return out;
}

class PostgresqlImportConnection;

class PostgresqlImportStatement final : public ImportStatement {
 public:
  PostgresqlImportStatement(PostgresqlImportConnection& owner, std::string name, int parameters)
      : owner_(owner),
        name_(std::move(name)),
        buffers_(static_cast<std::size_t>(parameters)),
        values_(static_cast<std::size_t>(parameters), nullptr) {}

  void BindNull(int index) override { values_[index] = nullptr; }
  void BindInteger(int index, int64_t value) override {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffers_[index].assign(digits, end);
    values_[index] = buffers_[index].c_str();
  }
  void BindText(int index, std::string_view text) override {
    // Text parameters go to libpq as C strings.
    buffers_[index].assign(text);
    values_[index] = buffers_[index].c_str();
  }

  int64_t Execute() override;
  void Add() override;
  bool Step() override;

  bool ColumnIsNull(int index) const override {
    return PQgetisnull(result_.get(), row_, index) != 0;
  }
  int64_t ColumnInteger(int index) const override {
    return std::strtoll(PQgetvalue(result_.get(), row_, index), nullptr, 10);
  }
  std::string ColumnText(int index) const override {
    return std::string(PQgetvalue(result_.get(), row_, index),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row_, index)));
  }

 private:
  ResultHandle Run(ExecStatusType expected);

  PostgresqlImportConnection& owner_;
  std::string name_;
  std::vector<std::string> buffers_;
  std::vector<const char*> values_;
  ResultHandle result_;
  int row_ = -1;
};

class PostgresqlImportConnection final : public ImportConnection {
 public:
  explicit PostgresqlImportConnection(ConnectionHandle connection)
      : connection_(std::move(connection)) {
    // CREATE TABLE IF NOT EXISTS tells of a table that is there; that is no news to the user.
    // The session's own receiver is replaced: a notice processor is only called by libpq's
    // default receiver.
    PQsetNoticeReceiver(
        connection_.get(), [](void*, const PGresult*) {}, nullptr);
  }
  ~PostgresqlImportConnection() override { Rollback(); }
  PostgresqlImportConnection(const PostgresqlImportConnection&) = delete;
  PostgresqlImportConnection& operator=(const PostgresqlImportConnection&) = delete;

  void Begin() override {
    // A lock another program holds is waited for as long as SQLite's busy timeout, then told.
    Exec("SET DateStyle TO 'ISO, YMD'; SET lock_timeout TO '5s'; BEGIN");
    in_transaction_ = true;
  }
  void BeginRead() override { Begin(); }
  void ExecuteScript(const std::string& sql) override { Exec(sql.c_str()); }
  void LockTables(const std::string& tables) override {
    Exec(("LOCK TABLE " + tables + " IN SHARE ROW EXCLUSIVE MODE").c_str());
  }

  std::unique_ptr<ImportStatement> Prepare(const std::string& sql) override {
    Drain();
    int parameters = 0;
    const std::string numbered = NumberedParameters(sql, parameters);
    const std::string name = "krw_import_" + std::to_string(++statements_);
    const ResultHandle prepared(
        PQprepare(connection_.get(), name.c_str(), numbered.c_str(), parameters, nullptr));
    if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      throw EDatabaseError(ErrorMessage(connection_.get(), prepared.get()));
    }
    return std::make_unique<PostgresqlImportStatement>(*this, name, parameters);
  }

  void Commit() override {
    Exec("COMMIT");
    in_transaction_ = false;
  }

  void Rollback() noexcept override {
    if (!in_transaction_) return;
    in_transaction_ = false;
    try {
      Drain();
    } catch (const std::exception&) {
      // The queued rows' failure is the reason for the rollback, already reported.
    }
    if (PQstatus(connection_.get()) == CONNECTION_OK) {
      const ResultHandle ignored(PQexec(connection_.get(), "ROLLBACK"));
    }
  }

  PGconn* Connection() { return connection_.get(); }

  void Queue(const std::string& name, const std::vector<const char*>& values) {
    if (!pipeline_) {
      if (PQenterPipelineMode(connection_.get()) == 0) Fail(nullptr);
      pipeline_ = true;
    }
    if (PQsendQueryPrepared(connection_.get(), name.c_str(), static_cast<int>(values.size()),
                            values.data(), nullptr, nullptr, 0) == 0) {
      Fail(nullptr);
    }
    if (++queued_ >= kPipelineBatch) Synchronise();
  }

  // Ends pipeline mode, raising the first failure of the queued rows.
  void Drain() {
    if (!pipeline_) return;
    if (queued_ > 0) Synchronise();
    pipeline_ = false;
    PQexitPipelineMode(connection_.get());
    if (!queued_error_.empty()) {
      std::string error;
      error.swap(queued_error_);
      throw EDatabaseError(error);
    }
  }

  [[noreturn]] void Fail(const PGresult* result) {
    throw EDatabaseError(ErrorMessage(connection_.get(), result));
  }

 private:
  void Exec(const char* sql) {
    Drain();
    const ResultHandle result(PQexec(connection_.get(), sql));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) Fail(result.get());
  }

  // Sends a sync point and reads the answers of every query queued before it.
  void Synchronise() {
    if (PQpipelineSync(connection_.get()) == 0) Fail(nullptr);
    int ends = 0;
    for (;;) {
      PGresult* raw = PQgetResult(connection_.get());
      if (raw == nullptr) {
        // The end of one query's answers; more ends than queries means the connection is gone.
        if (PQstatus(connection_.get()) != CONNECTION_OK || ++ends > queued_ + 1) {
          queued_ = 0;
          Fail(nullptr);
        }
        continue;
      }
      const ResultHandle result(raw);
      const ExecStatusType status = PQresultStatus(raw);
      if (status == PGRES_PIPELINE_SYNC) break;
      if (status == PGRES_FATAL_ERROR && queued_error_.empty()) {
        queued_error_ = ErrorMessage(connection_.get(), raw);
      }
    }
    queued_ = 0;
  }

  ConnectionHandle connection_;
  bool in_transaction_ = false;
  bool pipeline_ = false;
  int queued_ = 0;
  int statements_ = 0;
  std::string queued_error_;
};

ResultHandle PostgresqlImportStatement::Run(ExecStatusType expected) {
  owner_.Drain();
  ResultHandle result(PQexecPrepared(owner_.Connection(), name_.c_str(),
                                     static_cast<int>(values_.size()), values_.data(), nullptr,
                                     nullptr, 0));
  if (!result || PQresultStatus(result.get()) != expected) owner_.Fail(result.get());
  return result;
}

int64_t PostgresqlImportStatement::Execute() {
  const ResultHandle result = Run(PGRES_COMMAND_OK);
  return std::strtoll(PQcmdTuples(result.get()), nullptr, 10);
}

void PostgresqlImportStatement::Add() {
  owner_.Queue(name_, values_);
}

bool PostgresqlImportStatement::Step() {
  if (!result_) {
    result_ = Run(PGRES_TUPLES_OK);
    row_ = -1;
  }
  if (++row_ < PQntuples(result_.get())) return true;
  result_.reset();
  return false;
}

}  // namespace

std::unique_ptr<ImportConnection> OpenPostgresqlForImport(const std::string& conninfo) {
  return std::make_unique<PostgresqlImportConnection>(ConnectPostgresql(conninfo));
}

}  // namespace krw::data
