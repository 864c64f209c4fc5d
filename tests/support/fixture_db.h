#pragma once

// Test fixtures: real database files built from SQL, the krw program run as a user runs it, and
// temporary folders that clean up after themselves.

#include <string>
#include <vector>

namespace krw::test {

// A path inside the source tree or the build folder.
std::string SourcePath(const std::string& relative);
std::string BuildPath(const std::string& relative);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A program run to its end, with what it wrote.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
RunResult Run(const std::vector<std::string>& argv);
// The krw program of this build.
std::string KrwProgram();
// Runs `krw print --db DB --format trace` with the given --param NAME=VALUE texts and extra args.
RunResult RunTrace(const std::string& db, const std::vector<std::string>& params,
                   const std::vector<std::string>& extra = {});
// `krw print --db DB` of the year 2024 (pDataInicial 01/01/2024, pDataFinal 31/12/2024), then
// `extra` (the format, the output, other parameters).
RunResult PrintYear(const std::string& db, const std::vector<std::string>& extra);

// The database backends the suites run on: SQLite always, PostgreSQL when KRW_TEST_PG_URL names a
// server (scripts/with-postgres.sh starts one).
enum class Backend { kSqlite, kPostgresql };
std::vector<Backend> TestBackends();
// Both backends, for parameterised suites: the test list is read when the program is built,
// without the server's address, so a suite instantiates both and skips the one not available.
std::vector<Backend> AllBackends();
bool BackendAvailable(Backend backend);
#define KRW_SKIP_UNLESS_AVAILABLE(backend)     \
  if (!::krw::test::BackendAvailable(backend)) \
  GTEST_SKIP() << "no " << ::krw::test::BackendName(backend) << " server (KRW_TEST_PG_URL)"
const char* BackendName(Backend backend);

// A SQLite file made from the statement's schema (db/schema.sql) and `rows_sql`.
void CreateSqliteDatabase(const std::string& path, const std::string& rows_sql);
// Runs `sql` (one or more statements) on the SQLite file `path` through the SQLite library (no
// sqlite3 program, which a Windows build does not have); raises std::runtime_error with SQLite's
// message when it fails.
void ExecuteSqlite(const std::string& path, const std::string& sql);
// A database on `backend` holding the schema and `rows_sql`; returns the --db URL. `name` is unique
// within the test program (a PostgreSQL database of that name is made afresh).
std::string CreateFixture(Backend backend, const TempDir& dir, const std::string& name,
                          const std::string& rows_sql);
// The PostgreSQL side of CreateFixture.
std::string CreatePostgresFixture(const std::string& name, const std::string& rows_sql);
// Runs `sql` (one or more statements) on the PostgreSQL database `url` names, in a session of its
// own; raises std::runtime_error with the server's message when it fails.
void ExecutePostgres(const std::string& url, const std::string& sql);

}  // namespace krw::test
