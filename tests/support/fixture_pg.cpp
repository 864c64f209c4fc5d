// The PostgreSQL side of the fixtures: a database per fixture on the test server that
// KRW_TEST_PG_URL names (scripts/with-postgres.sh starts one), loaded with psql.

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

void Psql(const std::string& url, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", url};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult result = Run(argv);
  if (result.exit_code != 0) throw std::runtime_error("psql failed: " + result.err);
}

}  // namespace

std::string CreatePostgresFixture(const std::string& name, const std::string& rows_sql) {
  const char* base = std::getenv("KRW_TEST_PG_URL");
  if (base == nullptr || *base == '\0') throw std::runtime_error("KRW_TEST_PG_URL is not set");
  const std::string database = DatabaseName(name);
  // A left-over database of an earlier run goes, even while something is still connected to it.
  Psql(base, {"-c", "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)", "-c",
              "CREATE DATABASE " + database});
  const std::string url = WithDatabase(base, database);
  TempDir dir;
  WriteFile(dir.File("rows.sql"), "BEGIN;\n" + rows_sql + "\nCOMMIT;\n");
  Psql(url, {"-f", SourcePath("db/schema.sql"), "-f", dir.File("rows.sql")});
  return url;
}

}  // namespace krw::test
