// Opening the host's database from a URL.

#include "krw/host/connection.h"

namespace krw {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool IsPostgresql(const std::string& url) {
  return StartsWith(url, "postgresql://") || StartsWith(url, "postgres://");
}

}  // namespace

std::string SqlitePathOf(const std::string& url) {
  if (IsPostgresql(url)) return std::string();
  return StartsWith(url, "sqlite:") ? url.substr(7) : url;
}

std::unique_ptr<HostConnection> OpenConnection(const std::string& url) {
  if (url.empty()) throw Exception("nenhum banco de dados indicado (--db)");
  if (IsPostgresql(url)) return OpenPostgresql(url);
  return OpenSqlite(SqlitePathOf(url));
}

#if !defined(KRW_WITH_POSTGRESQL)
std::unique_ptr<HostConnection> OpenPostgresql(const std::string&) {
  throw Exception("este krw foi construído sem suporte a PostgreSQL");
}
#endif

}  // namespace krw
