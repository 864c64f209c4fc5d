// What a person may hand the program by mistake or on purpose: a FIFO or a device as the
// database or the definition, a definition of unbounded size, a libpq keyword string with a
// password in it, a temporary folder that does not exist. Each is one line and exit 1, at once;
// no message repeats a password.

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "krw/host/connection.h"
#include "krw/host/render_sink.h"
#include "support/environment.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

const std::vector<std::string> kPeriod = {"--param", "pDataInicial=01/01/2024", "--param",
                                          "pDataFinal=31/03/2024"};

using test::EnvironmentScope;

void ExpectOneLineFailure(const test::RunResult& run, const std::string& message) {
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.rfind("krw: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
}

class HostileInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("ok.db");
    test::CreateSqliteDatabase(db_, "");
#if !defined(_WIN32)
    fifo_ = dir_.File("fifo");
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
#endif
  }
  test::TempDir dir_;
  std::string db_;
  std::string fifo_;
};

// A FIFO blocked the open forever; /dev/zero as a definition grew to gigabytes. (Windows has no
// FIFOs in its folders; its device is NUL.)
TEST_F(HostileInputsTest, NonRegularFilesAndOversizedDefinitionsAreRefusedAtOnce) {
  const std::string big = dir_.File("big.toml");
  const std::string shipped =
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  test::WriteFile(big, shipped + std::string((1 << 20) - shipped.size() + 1, '#'));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
#if defined(_WIN32)
  const std::string device = "NUL";
#else
  const std::string device = "/dev/zero";
#endif
  std::vector<Case> cases = {
      {"a device as the database",
       {"--db", "sqlite:" + device},
       "'" + device + "' não é um arquivo comum"},
      {"a device as the definition",
       {"--db", db_, "--definition", device},
       "a definição '" + device + "' não é um arquivo comum"},
      {"a definition over 1 MiB",
       {"--db", db_, "--definition", big},
       "a definição '" + big + "' passa de 1 MiB"},
  };
#if !defined(_WIN32)
  cases.push_back(
      {"a FIFO as the database", {"--db", fifo_}, "'" + fifo_ + "' não é um arquivo comum"});
  cases.push_back({"a FIFO as the definition",
                   {"--db", db_, "--definition", fifo_},
                   "a definição '" + fifo_ + "' não é um arquivo comum"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {test::KrwProgram(), "print", "--format", "text"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), kPeriod.begin(), kPeriod.end());
    ExpectOneLineFailure(test::Run(argv), c.message);
  }
  // The shipped definition, at its size, is still read.
  std::vector<std::string> argv = {test::KrwProgram(), "print", "--format", "text", "--db", db_};
  argv.insert(argv.end(), kPeriod.begin(), kPeriod.end());
  EXPECT_EQ(test::Run(argv).exit_code, 0);
}

// `--db 'host=... password=secret'` was taken as a file path and the message repeated it.
TEST_F(HostileInputsTest, KeywordStringsArePostgresqlAndNoMessageRepeatsAPassword) {
  struct Case {
    const char* db;
    const char* message;
  };
  const Case cases[] = {
      {"host=/nonexistent-krw port=1 dbname=x password=segredo",
       "a senha não pode ir na linha de comando"},
      {" dbname = x  sslpassword='se gredo'", "a senha não pode ir na linha de comando"},
      // Without a password it is a PostgreSQL connection that fails, not a missing file.
      {"host=/nonexistent-krw port=1 dbname=x", "servidor PostgreSQL"},
      // "sqlite:" makes it a path, and the path's password is masked in the message.
      {"sqlite:/nonexistent-krw/host=x password=segredo", "password=***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    std::vector<std::string> argv = {
        test::KrwProgram(), "print", "--format", "trace", "--db", c.db};
    argv.insert(argv.end(), kPeriod.begin(), kPeriod.end());
    const test::RunResult run = test::Run(argv);
    ExpectOneLineFailure(run, c.message);
    EXPECT_EQ(run.err.find("segredo"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("gredo"), std::string::npos) << run.err;
  }
}

// Every command's message goes through one funnel that masks passwords. A keyword string whose
// socket folder holds "password=" is no password, so it is not refused: it fails to connect, and
// the message names the place. `krw import` repeated the password (and before that took the
// keyword string for a SQLite path: "nenhum banco de dados indicado").
TEST_F(HostileInputsTest, EveryCommandMasksAPasswordItsMessageQuotes) {
  const std::string db = "host='/nonexistent-krw/password=segredo' port=1 dbname=x";
  struct Case {
    const char* command;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"print", {"--format", "trace", "--db", db, kPeriod[0], kPeriod[1], kPeriod[2], kPeriod[3]}},
      {"import", {"--db", db, test::SourcePath("db/efd/52888242000167_2024-01.txt")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::string> argv = {test::KrwProgram(), c.command};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::RunResult run = test::Run(argv);
    ExpectOneLineFailure(run, "servidor PostgreSQL inacessível em /nonexistent-krw/password=***");
    EXPECT_EQ(run.err.find("segredo"), std::string::npos) << run.err;
  }
}

TEST(MaskPasswordsTest, HidesEveryFormOfPasswordAndNothingElse) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"postgresql://ana:segredo@db:5432/x", "postgresql://ana:***@db:5432/x"},
      {"'postgres://ana:s@g:r@db/x' inacessível", "'postgres://ana:***@db/x' inacessível"},
      {"host=h password=segredo dbname=x", "host=h password=*** dbname=x"},
      {"PASSWORD = 'se gr\\'edo' user=a", "PASSWORD = *** user=a"},
      {"postgresql://db/x?sslpassword=s3&user=a", "postgresql://db/x?sslpassword=***&user=a"},
      {"'/tmp/password=segredo' não encontrado", "'/tmp/password=***' não encontrado"},
      // No password: unchanged.
      {"postgresql://ana@db/x", "postgresql://ana@db/x"},
      {"use PGPASSWORD, ~/.pgpass ou o arquivo de serviço",
       "use PGPASSWORD, ~/.pgpass ou o arquivo de serviço"},
      {"mypassword=x", "mypassword=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MaskPasswords(c.text), c.masked);
  }
}

// std::tmpfile() ignored TMPDIR: a full /tmp broke every rendered print. (On Windows it made its
// files in the drive's root; the person's choice there is TMP, then TEMP.)
TEST_F(HostileInputsTest, ThePageSpoolGoesToTheTemporaryFolderThePersonChose) {
  const std::string missing = dir_.File("no-such-folder");
  const std::string out = dir_.File("out.txt");
#if defined(_WIN32)
  const EnvironmentScope temporary("TMP", missing.c_str());
#else
  const EnvironmentScope temporary("TMPDIR", missing.c_str());
#endif
  std::vector<std::string> argv = {test::KrwProgram(), "print", "--db",     db_,
                                   "--format",         "text",  "--output", out};
  argv.insert(argv.end(), kPeriod.begin(), kPeriod.end());
  ExpectOneLineFailure(test::Run(argv),
                       "não foi possível criar um arquivo temporário em '" + missing + "'");
  EXPECT_FALSE(std::filesystem::exists(out));
}

#if defined(__linux__)
// The open files of this process whose path begins with `prefix`.
std::vector<std::string> OpenFilesUnder(const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(prefix, 0) == 0) found.push_back(target);
  }
  return found;
}

TEST_F(HostileInputsTest, WithoutTmpdirTheSpoolLiesBesideTheOutputAndIsNeverLeftBehind) {
  const EnvironmentScope tmpdir("TMPDIR", nullptr);
  const std::string beside = dir_.File("saida");
  std::filesystem::create_directory(beside);
  render::RenderOptions options;
  options.spool_folder = beside;
  std::FILE* out = std::fopen("/dev/null", "wb");
  ASSERT_NE(out, nullptr);
  {
    render::RenderSink sink(render::LoadDefinition(test::SourcePath(
                                "definitions/DemonstracaoLucroPresumidoUnidImob.toml")),
                            out, options);
    // An unnamed file where the system makes one, else a name removed at once: either way the
    // open file is there and the folder is empty.
    const std::vector<std::string> spools = OpenFilesUnder(beside + "/");
    ASSERT_EQ(spools.size(), 1u);
    EXPECT_NE(spools[0].find("(deleted)"), std::string::npos) << spools[0];
    EXPECT_TRUE(std::filesystem::is_empty(beside));
    sink.Finish();
  }
  EXPECT_TRUE(OpenFilesUnder(beside).empty());
  std::fclose(out);
}
#endif

}  // namespace
}  // namespace krw
