// Opening the host's database from a URL.

#include "krw/host/connection.h"

#include <algorithm>
#include <string_view>

#include "print/threads.h"

namespace krw {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// libpq's connection keywords: a text that starts with one of them and "=" is a keyword string
// ("host=db port=5432 dbname=x"), never a file name.
constexpr std::string_view kLibpqKeywords =
    " host hostaddr port dbname user password passfile channel_binding connect_timeout"
    " client_encoding options application_name fallback_application_name keepalives"
    " keepalives_idle keepalives_interval keepalives_count tcp_user_timeout replication"
    " gssencmode sslmode requiressl sslcompression sslcert sslkey sslpassword sslrootcert sslcrl"
    " sslcrldir sslsni requirepeer ssl_min_protocol_version ssl_max_protocol_version krbsrvname"
    " gsslib service target_session_attrs load_balance_hosts require_auth sslcertmode ";

bool IsKeywordString(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  std::size_t end = pos;
  while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '_')) ++end;
  const std::string_view keyword = text.substr(pos, end - pos);
  while (end < text.size() && IsBlank(text[end])) ++end;
  if (end >= text.size() || text[end] != '=') return false;
  return !keyword.empty() &&
         kLibpqKeywords.find(" " + std::string(keyword) + " ") != std::string_view::npos;
}

bool IsPostgresql(const std::string& url) {
  if (StartsWith(url, "sqlite:")) return false;
  return StartsWith(url, "postgresql://") || StartsWith(url, "postgres://") || IsKeywordString(url);
}

// Whether `keyword` (lower case) ends at `pos` of `text` as a whole word, in any case.
bool KeywordEndsAt(std::string_view text, std::size_t pos, std::string_view keyword) {
  if (pos < keyword.size()) return false;
  const std::size_t start = pos - keyword.size();
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (LowerAscii(text[start + i]) != keyword[i]) return false;
  }
  if (start == 0) return true;
  const char before = LowerAscii(text[start - 1]);
  return !((before >= 'a' && before <= 'z') || (before >= '0' && before <= '9') || before == '_');
}

}  // namespace

std::string MaskPasswords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    // "scheme://user:secret@host": the part between ':' and '@' of the authority.
    if (c == '/' && pos >= 2 && text.substr(pos - 2, 3) == "://") {
      out.push_back(c);
      ++pos;
      const std::size_t authority_end = std::min(text.find_first_of("/?# '\"", pos), text.size());
      const std::size_t at = text.substr(pos, authority_end - pos).rfind('@');
      if (at != std::string_view::npos) {
        const std::string_view userinfo = text.substr(pos, at);
        const std::size_t colon = userinfo.find(':');
        if (colon != std::string_view::npos) {
          out.append(userinfo.substr(0, colon + 1)).append("***");
          pos += at;
        }
      }
      continue;
    }
    out.push_back(c);
    ++pos;
    // "password=secret", "sslpassword = 'se cret'", "?password=secret&": the value.
    if (KeywordEndsAt(text, pos, "password") || KeywordEndsAt(text, pos, "sslpassword")) {
      std::size_t value = pos;
      while (value < text.size() && IsBlank(text[value])) ++value;
      if (value >= text.size() || text[value] != '=') continue;
      ++value;
      while (value < text.size() && IsBlank(text[value])) ++value;
      out.append(text.substr(pos, value - pos)).append("***");
      if (value < text.size() && text[value] == '\'') {
        for (++value; value < text.size() && text[value] != '\''; ++value) {
          if (text[value] == '\\') ++value;
        }
        if (value < text.size()) ++value;
      } else {
        while (value < text.size() && !IsBlank(text[value]) && text[value] != '&' &&
               text[value] != '\'') {
          ++value;
        }
      }
      pos = value;
    }
  }
  return out;
}

namespace {
// Per thread: a print runs on one thread, and other threads' statements are not its own. Only a
// pointer lives in the thread's storage (MinGW's thread-local objects with destructors are not
// safe at thread exit); what a print keeps lives in its scope.
thread_local PrintScope* g_innermost_scope = nullptr;
}  // namespace

std::unique_ptr<RowFeed> HostConnection::OpenFeed(const std::string& /*statement*/,
                                                  TDataSet& /*into*/) {
  return nullptr;
}

std::unique_ptr<RowFeed> HostConnection::OpenParallelFeed(const std::string& /*statement*/,
                                                          TDataSet& /*into*/) {
  return nullptr;
}

void HostConnection::AllowParallelReads(bool /*allowed*/) {}

int HostConnection::ParallelFeedsOpened() const noexcept {
  return 0;
}

void PrintScope::Defer(std::exception_ptr failure) noexcept {
  PrintScope* outermost = g_innermost_scope;
  if (outermost == nullptr) return;
  while (outermost->outer_ != nullptr) outermost = outermost->outer_;
  if (outermost->deferred_ == nullptr) outermost->deferred_ = std::move(failure);
}

void PrintScope::Finish() {
  PrintScope* outermost = this;
  while (outermost->outer_ != nullptr) outermost = outermost->outer_;
  std::exception_ptr failure;
  failure.swap(outermost->deferred_);
  if (failure != nullptr) std::rethrow_exception(failure);
}

PrintScope::PrintScope(TkSQLConnection* connection)
    : connection_(connection), outer_(g_innermost_scope) {
  if (outer_ == nullptr) print::PrintStarted();
  try {
    if (connection_ != nullptr) connection_->BeginSnapshot();
  } catch (...) {
    if (outer_ == nullptr) print::PrintEnded();
    throw;
  }
  g_innermost_scope = this;
}

namespace {
thread_local const TDataSet* g_unit_register = nullptr;
thread_local const TDataSet* g_sold_units = nullptr;
}  // namespace

const TDataSet* PrintScope::SoldUnits() noexcept {
  if (g_innermost_scope == nullptr || !IsLiveObject(g_sold_units)) return nullptr;
  return g_sold_units;
}

void PrintScope::SetSoldUnits(const TDataSet* dataset) noexcept {
  g_sold_units = dataset;
}

const TDataSet* PrintScope::UnitRegister() noexcept {
  if (g_innermost_scope == nullptr || !IsLiveObject(g_unit_register)) return nullptr;
  return g_unit_register;
}

void PrintScope::SetUnitRegister(const TDataSet* dataset) noexcept {
  g_unit_register = dataset;
}

PrintScope::~PrintScope() {
  if (outer_ == nullptr) g_unit_register = g_sold_units = nullptr;
  if (outer_ == nullptr) print::PrintEnded();
  g_innermost_scope = outer_;
  if (connection_ != nullptr) connection_->EndSnapshot();
}

bool PrintScope::Active() noexcept {
  return g_innermost_scope != nullptr;
}

bool IsPostgresqlUrl(const std::string& url) {
  return IsPostgresql(url);
}

std::string SqlitePathOf(const std::string& url) {
  if (IsPostgresql(url)) return std::string();
  return StartsWith(url, "sqlite:") ? url.substr(7) : url;
}

std::unique_ptr<HostConnection> OpenConnection(const std::string& url) {
  if (url.empty()) throw Exception("nenhum banco de dados indicado (--db)");
  try {
    if (IsPostgresql(url)) return OpenPostgresql(url);
    return OpenSqlite(SqlitePathOf(url));
  } catch (const Exception& error) {
    // A message may quote the URL or the path, and with it a password typed into it.
    std::string masked = MaskPasswords(error.Message());
    if (masked == error.Message()) throw;
    throw Exception(std::move(masked));
  }
}

#if !defined(KRW_WITH_POSTGRESQL)
std::unique_ptr<HostConnection> OpenPostgresql(const std::string&) {
  throw Exception("este krw foi construído sem suporte a PostgreSQL");
}
#endif

}  // namespace krw
