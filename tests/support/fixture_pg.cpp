// The PostgreSQL side of the fixtures: a database per fixture on the test server that
// KRW_TEST_PG_URL names (scripts/with-postgres.sh starts one), loaded through libpq (no psql
// program: the Windows suites have none).

#if defined(KRW_TEST_WITH_LIBPQ)
#include <libpq-fe.h>
#endif

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixture_db.h"

namespace krw::test {

namespace {

// `url` with its database replaced by `database` (the path after the authority; a query string
// is kept).
std::string WithDatabase(const std::string& url, const std::string& database) {
  const std::size_t scheme = url.find("://");
  const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t path = url.find_first_of("/?", authority);
  if (path == std::string::npos) return url + "/" + database;
  const std::size_t query = url.find('?', path);
  return url.substr(0, path) + "/" + database +
         (query == std::string::npos ? std::string() : url.substr(query));
}

// A database name from a fixture name: lower-case letters, digits and "_", unique per test
// program (they run in parallel), within the server's 63 bytes.
std::string DatabaseName(const std::string& name) {
  std::string safe;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      safe += c;
    } else if (c >= 'A' && c <= 'Z') {
      safe += static_cast<char>(c - 'A' + 'a');
    } else {
      safe += '_';
    }
  }
  // Drawn once per test program: its databases never meet another program's.
  static const std::string suffix = "_" + std::to_string(std::random_device()() % 1000000000u);
  const std::size_t room = 63 - 4 - suffix.size();
  if (safe.size() > room) safe.resize(room);
  return "krw_" + safe + suffix;
}

}  // namespace

void ExecutePostgres(const std::string& url, const std::string& sql) {
#if defined(KRW_TEST_WITH_LIBPQ)
  PGconn* connection = PQconnectdb(url.c_str());
  // The server's notices ("does not exist, skipping") are no test's business.
  PQsetNoticeProcessor(
      connection, [](void*, const char*) {}, nullptr);
  std::string error;
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      error = PQresultErrorMessage(result);
    }
    PQclear(result);
  }
  PQfinish(connection);
  if (!error.empty()) throw std::runtime_error("PostgreSQL fixture SQL failed: " + error);
#else
  (void)url;
  (void)sql;
  throw std::runtime_error("this build has no PostgreSQL backend");
#endif
}

std::string CreatePostgresFixture(const std::string& name, const std::string& rows_sql) {
  const char* base = std::getenv("KRW_TEST_PG_URL");
  if (base == nullptr || *base == '\0') throw std::runtime_error("KRW_TEST_PG_URL is not set");
  const std::string database = DatabaseName(name);
  // A left-over database of an earlier run goes, even while something is still connected to it.
  // One statement a call: neither runs inside a transaction, which several in one call are.
  ExecutePostgres(base, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
  ExecutePostgres(base, "CREATE DATABASE " + database);
  const std::string url = WithDatabase(base, database);
  ExecutePostgres(url,
                  ReadFile(SourcePath("db/schema.sql")) + "\nBEGIN;\n" + rows_sql + "\nCOMMIT;\n");
  return url;
}

}  // namespace krw::test
