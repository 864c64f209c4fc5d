// krw as a user runs it: the first object of a print, the one-line errors with exit 1 that leave
// nothing behind, usage errors, and filter texts that try to change a statement. The cases built
// on POSIX signals, pipes, file modes and /bin/sh are built for Linux only; their Windows
// counterparts (Ctrl-C, a full disk, files held by another program) are in krw_windows_test.cpp.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_db.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace krw {
namespace {

using test::RunResult;

// Symbolic links, where the tests can make them: MinGW's std::filesystem makes none
// ("Function not implemented").
#if defined(_WIN32)
constexpr bool kSymlinks = false;
#else
constexpr bool kSymlinks = true;
#endif

const char* const kPeriodo =
    R"({"call":"SetValues","name":"pPeriodo","value":"Período de 03/2024 a 05/2024"})";

class KrwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("statement.db");
    test::CreateSqliteDatabase(
        db_, test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql")));
  }
  test::TempDir dir_;
  std::string db_;
};

TEST_F(KrwTest, ThePeriodIsTheFirstObjectAndAnEmptySelectionPrintsNothingElse) {
  const std::string empty = dir_.File("empty.db");
  test::CreateSqliteDatabase(empty, "");
  for (const std::string& db : {"sqlite:" + empty, empty}) {
    SCOPED_TRACE(db);
    const RunResult run = test::RunTrace(
        db, {"pDataInicial=15/03/2024", "pDataFinal=10/05/2024", "pListarInfo=0;1;2"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, std::string(kPeriodo) + "\n");
    EXPECT_EQ(run.err, "");
  }
  const RunResult full = test::RunTrace(
      "sqlite:" + db_, {"pDataInicial=15/03/2024", "pDataFinal=10/05/2024", "pListarInfo=0;1;2"});
  ASSERT_EQ(full.exit_code, 0) << full.err;
  EXPECT_EQ(full.out.substr(0, full.out.find('\n')), kPeriodo);
}

// The period is whole months: rows on its first and last day are in, also with a time of day;
// the day before and the day after are out.
TEST_F(KrwTest, PeriodBoundsIncludeTheFirstAndLastDayAndNothingBeyond) {
  const std::string db = dir_.File("bounds.db");
  std::string rows =
      "INSERT INTO EFDUNIDIMOBILIARIA VALUES (1, 1, 1, 'E', 'C', '2023-01-01', '01', '01');\n";
  int value = 1;
  for (const char* day :
       {"2023-12-31", "2023-12-31 23:59:59", "2024-01-01", "2024-01-01 00:00:01", "2024-03-31",
        "2024-03-31 23:59:59", "2024-04-01", "2024-04-01 00:00:00"}) {
    rows += "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (1, 1, 1, '" + std::string(day) + "', " +
            std::to_string(value++) + ", 0, 1, 0, 1, 0);\n";
  }
  test::CreateSqliteDatabase(db, rows);
  const RunResult run = test::RunTrace(
      db, {"pDataInicial=20/01/2024 10:30", "pDataFinal=01/03/2024", "pListarInfo=0"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> printed;
  const std::string r6 = R"({"call":"SetValues","name":"R6","value":")";
  for (std::size_t at = run.out.find(r6); at != std::string::npos; at = run.out.find(r6, at + 1)) {
    printed.push_back(
        run.out.substr(at + r6.size(), run.out.find('"', at + r6.size()) - at - r6.size()));
  }
  EXPECT_EQ(printed, (std::vector<std::string>{"3,00", "4,00", "5,00", "6,00"}));
}

TEST_F(KrwTest, OutputFileHoldsTheSameTraceAsStdoutAndTheLastParamCounts) {
  const std::vector<std::string> params = {"pDataInicial=01/01/2024", "pDataFinal=01/01/2023",
                                           "pDataFinal=31/03/2024", "pListarInfo=0;1;2"};
  const RunResult to_stdout = test::RunTrace(db_, params);
  ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  const std::string file = dir_.File("trace.jsonl");
  const RunResult to_file = test::RunTrace(db_, params, {"--output", file});
  ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(test::ReadFile(file), to_stdout.out);
#if !defined(_WIN32)
  // Printed again over a file made private, the file stays private (a POSIX file mode).
  namespace fs = std::filesystem;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(test::RunTrace(db_, params, {"--output", file}).exit_code, 0);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::ReadFile(file), to_stdout.out);
#endif
  EXPECT_NE(to_stdout.out.find("Total Geral F200:"), std::string::npos);
}

// Every bad input: exit 1, one line "krw: message" on stderr, nothing on stdout, no output file,
// an existing output file untouched, and the database unchanged.
TEST_F(KrwTest, BadInputIsOneLineExitOneAndNothingWritten) {
  const std::string not_a_db = dir_.File("notes.txt");
  test::WriteFile(not_a_db, "this is not a database, just some text that is long enough\n");
  const std::string no_table = dir_.File("no_table.db");
  test::CreateSqliteDatabase(no_table, "DROP TABLE EFDUNIDIMOBCUSTOORC;");
  const std::string no_column = dir_.File("no_column.db");
  test::CreateSqliteDatabase(no_column, "ALTER TABLE EFDUNIDIMOBILIARIA DROP COLUMN CPFCNPJADQU;");
  const std::string missing = dir_.File("missing.db");

  struct Case {
    const char* name;
    std::string db;
    std::vector<std::string> params;
    std::vector<std::string> extra;
    std::string message;  // the whole of stderr, or its start when it ends with "..."
  };
  const std::string dates1 = "pDataInicial=01/01/2024";
  const std::string dates2 = "pDataFinal=31/03/2024";
  const std::vector<Case> cases = {
      {"empty date",
       db_,
       {dates1, "pDataFinal="},
       {},
       "krw: parâmetro pDataFinal (Data final): '' não é uma data válida (dd/mm/aaaa)\n"},
      {"missing date",
       db_,
       {dates1},
       {},
       "krw: parâmetro pDataFinal (Data final): obrigatório; informe --param pDataFinal=...\n"},
      {"impossible date",
       db_,
       {"pDataInicial=31/02/2024", dates2},
       {},
       "krw: parâmetro pDataInicial (Data inicial): '31/02/2024' não é uma data válida "
       "(dd/mm/aaaa)\n"},
      {"two-digit year",
       db_,
       {"pDataInicial=01/01/24", dates2},
       {},
       "krw: parâmetro pDataInicial (Data inicial): '01/01/24' não é uma data válida "
       "(dd/mm/aaaa)\n"},
      {"filter not an interval",
       db_,
       {dates1, dates2, "pCodigoEmpresa=1) OR 1=1 --"},
       {},
       "krw: parâmetro pCodigoEmpresa (Empresas): filtro inválido: '1) OR 1=1' não é um número "
       "inteiro\n"},
      {"filter with controls",
       db_,
       {dates1, dates2, "pCodigoEmpresa=1\x1b[2J\t2"},
       {},
       "krw: parâmetro pCodigoEmpresa (Empresas): filtro inválido: '1 [2J 2' não é um número "
       "inteiro\n"},
      {"open range",
       db_,
       {dates1, dates2, "pCodigoEstab=1-"},
       {},
       "krw: parâmetro pCodigoEstab (Estabelecimentos): filtro inválido: intervalo '1-' "
       "incompleto\n"},
      {"filter without value",
       db_,
       {dates1, dates2, "pNumCadImob=;;"},
       {},
       "krw: parâmetro pNumCadImob (Unidades imobiliárias): filtro inválido: ';;' não contém "
       "nenhum valor\n"},
      {"missing file",
       "sqlite:" + missing,
       {dates1, dates2},
       {},
       "krw: banco de dados não encontrado: '" + missing + "'\n"},
      {"not a database",
       not_a_db,
       {dates1, dates2},
       {},
       "krw: '" + not_a_db + "' não é um banco de dados SQLite\n"},
      {"missing table",
       no_table,
       {dates1, dates2},
       {},
       "krw: erro do banco de dados: no such table: EFDUNIDIMOBCUSTOORC; instrução: SELECT ..."},
      {"missing column",
       no_column,
       {dates1, dates2},
       {},
       "krw: erro do banco de dados: no such column: CPFCNPJADQU; instrução: SELECT ..."},
      {"missing library", db_, {dates1, dates2}, {"--library", dir_.File("none.so")}, "krw: ..."},
  };
  const std::string output = dir_.File("out.jsonl");
  const std::string existing = dir_.File("existing.jsonl");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& target : {std::string(), output, existing}) {
      test::WriteFile(existing, "keep me\n");
      const std::string before = test::ReadFile(db_);
      std::vector<std::string> extra = c.extra;
      if (!target.empty()) extra.insert(extra.end(), {"--output", target});
      const RunResult run = test::RunTrace(c.db, c.params, extra);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, "");
      const std::string& m = c.message;
      if (m.size() > 3 && m.compare(m.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(run.err.rfind(m.substr(0, m.size() - 3), 0), 0u) << run.err;
      } else {
        EXPECT_EQ(run.err, m);
      }
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_FALSE(std::filesystem::exists(output));
      EXPECT_EQ(test::ReadFile(existing), "keep me\n");
      EXPECT_EQ(test::ReadFile(db_), before);
    }
  }
  // Nothing else is left in the folder: no temporary files.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 5u);  // statement.db, notes.txt, no_table.db, no_column.db, existing.jsonl
}

// --output naming a file the print reads (the database, under any spelling or through a link;
// the definition, also for a trace) is refused before anything is written: the file is kept.
TEST_F(KrwTest, TheOutputNeverReplacesAFileThePrintReads) {
  const std::string definition = dir_.File("layout.toml");
  test::WriteFile(
      definition,
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml")));
  const std::string link = dir_.File("link.db");
  struct Case {
    std::string db;
    const char* format;
    std::string output;
    std::string message;
  };
  const std::string same_db = "o banco de dados '" + db_ + "'";
  std::vector<Case> cases = {
    {db_, "trace", db_, same_db},
    {"sqlite:" + db_, "text", dir_.path() + "/./statement.db", same_db},
    {db_, "text", definition, "a definição '" + definition + "'"},
    {db_, "trace", definition, "a definição '" + definition + "'"},
#if defined(_WIN32)
    // krw.exe names itself by the path Windows gives it (Z:\...): the start of the line.
    {db_, "text", test::KrwProgram(), "o programa '..."},
#else
    {db_, "text", test::KrwProgram(), "o programa '" + test::KrwProgram() + "'"},
#endif
  };
  if (kSymlinks) {
    std::filesystem::create_symlink(db_, link);
    cases.push_back({db_, "pdf", link, same_db});
  }
  const std::string db_before = test::ReadFile(db_);
  const std::string definition_before = test::ReadFile(definition);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " " + c.format);
    const RunResult run =
        test::Run({test::KrwProgram(), "print", "--db", c.db, "--format", c.format, "--definition",
                   definition, "--output", c.output, "--param", "pDataInicial=01/01/2024",
                   "--param", "pDataFinal=31/03/2024"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    const std::string line = "krw: a saída '" + c.output + "' é o mesmo arquivo que " + c.message;
    if (line.compare(line.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(run.err.rfind(line.substr(0, line.size() - 3), 0), 0u) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    } else {
      EXPECT_EQ(run.err, line + "\n");
    }
    EXPECT_EQ(test::ReadFile(db_), db_before);
    EXPECT_EQ(test::ReadFile(definition), definition_before);
  }
  EXPECT_EQ(std::filesystem::is_symlink(link), kSymlinks);
}

// An output that is a symbolic link to a file (as /dev/stdout is when stdout is a file) writes
// the file and keeps the link.
TEST_F(KrwTest, AnOutputThroughALinkWritesTheFileItPointsTo) {
  if (!kSymlinks) GTEST_SKIP() << "no symbolic links here (MinGW's std::filesystem makes none)";
  const std::vector<std::string> params = {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"};
  const std::string file = dir_.File("trace.jsonl");
  const std::string link = dir_.File("link.jsonl");
  test::WriteFile(file, "old\n");
  std::filesystem::create_symlink(file, link);
  const RunResult run = test::RunTrace(db_, params, {"--output", link});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::ReadFile(file), test::RunTrace(db_, params).out);
}

// A link that leads to no file (dangling, or a loop) is refused, never replaced by a file.
TEST_F(KrwTest, AnOutputLinkThatLeadsNowhereIsRefusedAndKept) {
  if (!kSymlinks) GTEST_SKIP() << "no symbolic links here (MinGW's std::filesystem makes none)";
  const std::string dangling = dir_.File("dangling.jsonl");
  std::filesystem::create_symlink(dir_.File("missing/trace.jsonl"), dangling);
  const std::string loop = dir_.File("loop.jsonl");
  std::filesystem::create_symlink(dir_.File("loop2.jsonl"), loop);
  std::filesystem::create_symlink(loop, dir_.File("loop2.jsonl"));
  for (const std::string& link : {dangling, loop}) {
    SCOPED_TRACE(link);
    const RunResult run = test::RunTrace(db_, {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"},
                                         {"--output", link});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "krw: a saída '" + link + "' é um link simbólico que não leva a um arquivo\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
}

#if !defined(_WIN32)
TEST_F(KrwTest, AFileThatCannotBeReadIsAClearError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  chmod(db_.c_str(), 0);
  const RunResult run = test::RunTrace(db_, {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"});
  chmod(db_.c_str(), 0600);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.rfind("krw: não foi possível abrir o banco de dados '" + db_ + "'", 0), 0u)
      << run.err;
}

// An interrupted print leaves no file behind: the temporary file beside the output is removed.
TEST_F(KrwTest, AnInterruptedPrintLeavesNothingBehind) {
  // Thousands of pages of PDF: a print that lasts long enough to be interrupted.
  const std::string big = dir_.File("big.db");
  test::CreateSqliteDatabase(
      big,
      "WITH RECURSIVE u(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM u WHERE n < 3000),"
      " m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < 12)"
      " INSERT INTO EFDUNIDIMOBVENDIDA SELECT 1, 1, n, printf('2024-%02d-01', k), 1000, 1000, 1,"
      " 6.5, 1, 30 FROM u, m;"
      "INSERT INTO EFDUNIDIMOBILIARIA SELECT 1, 1, n, 'E', 'C', '2024-01-01', '01', '01'"
      " FROM (WITH RECURSIVE u(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM u WHERE n < 3000)"
      " SELECT n FROM u);");
  const std::string out_dir = dir_.File("out");
  std::filesystem::create_directory(out_dir);
  const std::string output = out_dir + "/statement.pdf";
  std::vector<std::string> argv = {test::KrwProgram(),
                                   "print",
                                   "--db",
                                   big,
                                   "--format",
                                   "pdf",
                                   "--output",
                                   output,
                                   "--param",
                                   "pDataInicial=01/01/2024",
                                   "--param",
                                   "pDataFinal=31/12/2024",
                                   "--param",
                                   "pListarInfo=0"};
  // Starts the print (through a shell that ignores `ignored`, when given), waits until its
  // temporary file is there, sends `signal_number`; returns the wait status.
  const auto interrupt = [&](int signal_number, const char* ignored) {
    std::vector<std::string> command = argv;
    if (ignored != nullptr) {
      command.insert(command.begin(),
                     {"/bin/sh", "-c", std::string("trap '' ") + ignored + "; exec \"$@\"", "sh"});
    }
    std::vector<char*> args;
    for (std::string& arg : command) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    // The output's temporary file ("statement.pdf.krw-..."), not only any file in the folder;
    // or, where the output is written without a name until it is whole, the print's open file
    // in the folder.
    const auto temporary_there = [&] {
      for (const auto& entry : std::filesystem::directory_iterator(out_dir)) {
        if (entry.path().filename().string().rfind("statement.pdf.krw-", 0) == 0) return true;
      }
      std::error_code error;
      const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
      for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.rfind(out_dir + "/", 0) == 0) return true;
      }
      return false;
    };
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
      started = temporary_there();
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(started);
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };
  // Every signal that ends the program removes the temporary file.
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal_number));
    const int status = interrupt(signal_number, nullptr);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      std::filesystem::remove(output);
      continue;  // the print ended first
    }
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(std::filesystem::is_empty(out_dir));
  }
  // A signal the caller ignores (a background job of a script ignores SIGINT) stays ignored:
  // the print goes on to its end.
  const int status = interrupt(SIGINT, "INT");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(test::ReadFile(output).rfind("%PDF-", 0), 0u);
}

// Whatever goes to stdout, a write that fails (a full disk) is exit 1 and one line, also for
// describe and the help texts.
TEST_F(KrwTest, AFullStdoutIsAFailure) {
  // Where no /dev/full is there (a container's own /dev), the shell would make a file of it.
  if (!std::filesystem::is_character_file("/dev/full")) {
    GTEST_SKIP() << "no /dev/full here, the device that is always full";
  }
  const std::vector<std::vector<std::string>> cases = {
      {"describe"},
      {"--help"},
      {"print", "--help"},
      {"describe", "--help"},
      {"print", "--db", db_, "--format", "trace", "--param", "pDataInicial=01/01/2024", "--param",
       "pDataFinal=31/03/2024"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                     test::KrwProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult run = test::Run(argv);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "krw: erro ao gravar a saída 'stdout': No space left on device\n");
  }
}

// A print to stdout whose reader has gone (krw print | head) ends by SIGPIPE and leaves no
// temporary file behind.
TEST_F(KrwTest, AReaderThatGoesAwayLeavesNoTemporaryFile) {
  const std::string tmp = dir_.File("tmp");
  std::filesystem::create_directory(tmp);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);  // every write to stdout fails
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> env = {"TMPDIR=" + tmp};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {
      test::KrwProgram(),     "print", "--db", db_, "--param", "pDataInicial=01/01/2024", "--param",
      "pDataFinal=31/03/2024"};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()), 0);
  close(pipe_ends[1]);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// --library takes a path: a name without a folder is a file of the current folder, never a
// library the loader finds in the system's folders.
TEST_F(KrwTest, ALibraryNameWithoutAFolderIsAFileOfTheCurrentFolder) {
  const std::vector<std::string> params = {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"};
  const RunResult system = test::RunTrace(db_, params, {"--library", "libc.so.6"});
  EXPECT_EQ(system.exit_code, 1);
  EXPECT_EQ(system.err,
            "krw: não foi possível carregar a biblioteca 'libc.so.6': ./libc.so.6: cannot open "
            "shared object file: No such file or directory\n");
  const std::string library = "kTribORDemonstracaoLucroPresumidoUnidImob.so";
  std::filesystem::copy_file(test::BuildPath(library), dir_.File("copy.so"));
  const RunResult here =
      test::Run({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir_.path(), test::KrwProgram(),
                 "print", "--db", db_, "--format", "trace", "--library", "copy.so", "--param",
                 params[0], "--param", params[1]});
  EXPECT_EQ(here.exit_code, 0) << here.err;
  EXPECT_EQ(here.out, test::RunTrace(db_, params).out);
}

#endif  // !defined(_WIN32)

TEST_F(KrwTest, BadUsageExitsTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {test::KrwProgram()},
      {test::KrwProgram(), "nonsense"},
      {test::KrwProgram(), "print"},
      {test::KrwProgram(), "print", "--db", db_, "--format", "docx"},
      {test::KrwProgram(), "print", "--db", db_, "--param", "pListarInfo"},
      {test::KrwProgram(), "print", "--db", db_, "--locale", "fr_FR"},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv.size() > 1 ? argv[1] + " " + std::to_string(argv.size()) : "bare");
    const RunResult run = test::Run(argv);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
  }
}

// Filter texts that try to break out of their literal: rejected for integer columns, matched as
// plain text for text columns (or rejected where they break the interval syntax, as "--" does),
// and the database file is untouched.
TEST_F(KrwTest, FilterTextsNeverChangeTheStatement) {
  const std::string before = test::ReadFile(db_);
  const std::vector<std::string> base = {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024",
                                         "pListarInfo=0;1;2"};
  const std::string only_period =
      R"({"call":"SetValues","name":"pPeriodo","value":"Período de 01/2024 a 03/2024"})"
      "\n";
  struct Case {
    const char* text;
    const char* error;  // null: matched as a plain text, which no row holds
  };
  const Case cases[] = {
      {"x'; DROP TABLE EFDUNIDIMOBILIARIA", nullptr},
      {"01') OR ('1'='1", nullptr},
      {"01\" OR 1=1 /*", nullptr},
      {"x'; DROP TABLE EFDUNIDIMOBILIARIA; --", "intervalo '--' incompleto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const char* name : {"pIndOper", "pIndUnidImob"}) {
      std::vector<std::string> params = base;
      params.push_back(std::string(name) + "=" + c.text);
      const RunResult run = test::RunTrace(db_, params);
      if (c.error == nullptr) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, only_period);
      } else {
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
      }
    }
    // Whole-number filters refuse them before any statement runs.
    for (const char* name : {"pCodigoEmpresa", "pNumCadImob"}) {
      std::vector<std::string> params = base;
      params.push_back(std::string(name) + "=" + c.text);
      const RunResult run = test::RunTrace(db_, params);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err.rfind("krw: parâmetro " + std::string(name) + " (", 0), 0u) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(test::ReadFile(db_), before);
}

}  // namespace
}  // namespace krw
