#include "support/fixture_db.h"

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace krw::test {

std::string SourcePath(const std::string& relative) {
  return std::string(KRW_SOURCE_DIR) + "/" + relative;
}

std::string BuildPath(const std::string& relative) {
  return std::string(KRW_BUILD_DIR) + "/" + relative;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "krw-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

RunResult Run(const std::vector<std::string>& argv) {
  TempDir capture;
  const std::string out_path = capture.File("out"), err_path = capture.File("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot run " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

std::string KrwProgram() {
  return BuildPath("krw");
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

void CreateSqliteDatabase(const std::string& path, const std::string& rows_sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot create " + path);
  }
  const std::string sql =
      ReadFile(SourcePath("db/schema.sql")) + "\nBEGIN;\n" + rows_sql + "\nCOMMIT;\n";
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("fixture SQL failed: " + message);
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
