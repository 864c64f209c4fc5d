#include "support/fixture_db.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw::test {

std::string SourcePath(const std::string& relative) {
  return std::string(KRW_SOURCE_DIR) + "/" + relative;
}

std::string BuildPath(const std::string& relative) {
  return std::string(KRW_BUILD_DIR) + "/" + relative;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(os::PathFromUtf8(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(os::PathFromUtf8(path), std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
  // A new folder of a random name: create_directory says whether it made it, so two test
  // programs never share one.
  std::random_device random;
  // Read once: a test that points the temporary folder elsewhere for the programs it starts
  // (TMPDIR, TMP) keeps its own folders where they were.
  static const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / ("krw-test-" + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = os::PathToUtf8(candidate);
      for (char& c : path_) {
        if (c == '\\') c = '/';
      }
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder in " + os::PathToUtf8(base));
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(os::PathFromUtf8(path_), ignored);
}

RunResult Run(const std::vector<std::string>& argv) {
  TempDir capture;
  const std::string out_path = capture.File("out"), err_path = capture.File("err");
  RunResult result;
  try {
    result.exit_code = os::RunProcess(argv, std::string(), out_path, err_path);
  } catch (const Exception& e) {
    throw std::runtime_error("cannot run " + argv[0] + ": " + e.what());
  }
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

std::string KrwProgram() {
  return KRW_PROGRAM;
}

RunResult RunTrace(const std::string& db, const std::vector<std::string>& params,
                   const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {KrwProgram(), "print", "--db", db, "--format", "trace"};
  for (const std::string& param : params) {
    argv.push_back("--param");
    argv.push_back(param);
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  return Run(argv);
}

RunResult PrintYear(const std::string& db, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {KrwProgram(), "print", "--db", db, "--param",
                                   "pDataInicial=01/01/2024", "--param", "pDataFinal=31/12/2024"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return Run(argv);
}

std::vector<Backend> TestBackends() {
  std::vector<Backend> backends = {Backend::kSqlite};
  const char* url = std::getenv("KRW_TEST_PG_URL");
  if (url != nullptr && *url != '\0') backends.push_back(Backend::kPostgresql);
  return backends;
}

std::vector<Backend> AllBackends() {
  return {Backend::kSqlite, Backend::kPostgresql};
}

bool BackendAvailable(Backend backend) {
  if (backend == Backend::kSqlite) return true;
  const char* url = std::getenv("KRW_TEST_PG_URL");
  return url != nullptr && *url != '\0';
}

const char* BackendName(Backend backend) {
  return backend == Backend::kSqlite ? "sqlite" : "postgresql";
}

void ExecuteSqlite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("SQL on " + path + " failed: " + message);
}

void CreateSqliteDatabase(const std::string& path, const std::string& rows_sql) {
  ExecuteSqlite(path,
                ReadFile(SourcePath("db/schema.sql")) + "\nBEGIN;\n" + rows_sql + "\nCOMMIT;\n");
}

std::string CreateFixture(Backend backend, const TempDir& dir, const std::string& name,
                          const std::string& rows_sql) {
  if (backend == Backend::kSqlite) {
    const std::string path = dir.File(name + ".db");
    CreateSqliteDatabase(path, rows_sql);
    return "sqlite:" + path;
  }
  return CreatePostgresFixture(name, rows_sql);
}

}  // namespace krw::test
