// The PostgreSQL side of the fixtures: a database per fixture on the test server named by
// KRW_TEST_PG_URL, loaded with psql.

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/fixture_db.h"

namespace krw::test {

namespace {

// The server URL without its database: everything up to the last "/".
std::string ServerUrl(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? url : url.substr(0, slash);
}

void Psql(const std::string& url, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", url};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult result = Run(argv);
  if (result.exit_code != 0) throw std::runtime_error("psql failed: " + result.err);
}

}  // namespace

std::string CreatePostgresFixture(const std::string& name, const std::string& rows_sql) {
  const char* base = std::getenv("KRW_TEST_PG_URL");
  if (base == nullptr || *base == '\0') throw std::runtime_error("KRW_TEST_PG_URL is not set");
  // Test programs run in parallel: the database name carries the process id.
  const std::string database = "krw_" + name + "_" + std::to_string(getpid());
  Psql(base, {"-c", "DROP DATABASE IF EXISTS " + database, "-c", "CREATE DATABASE " + database});
  const std::string url = ServerUrl(base) + "/" + database;
  TempDir dir;
  WriteFile(dir.File("rows.sql"), "BEGIN;\n" + rows_sql + "\nCOMMIT;\n");
  Psql(url, {"-f", SourcePath("db/schema_postgresql.sql"), "-f", dir.File("rows.sql")});
  return url;
}

}  // namespace krw::test
