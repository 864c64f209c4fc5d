// Opening the host's database from a URL.

#include "krw/host/connection.h"

namespace krw {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::unique_ptr<TkSQLConnection> OpenConnection(const std::string& url) {
  if (url.empty()) throw Exception("nenhum banco de dados indicado (--db)");
  if (StartsWith(url, "postgresql://") || StartsWith(url, "postgres://")) {
    return OpenPostgresql(url);
  }
  if (StartsWith(url, "sqlite:")) return OpenSqlite(url.substr(7));
  return OpenSqlite(url);
}

#if !defined(KRW_WITH_POSTGRESQL)
std::unique_ptr<TkSQLConnection> OpenPostgresql(const std::string&) {
  throw Exception("este krw foi construído sem suporte a PostgreSQL");
}
#endif

}  // namespace krw
