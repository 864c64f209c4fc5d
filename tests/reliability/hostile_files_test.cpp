// Files that are not what they seem, met through the program: a return read from a pipe, a FIFO
// or a process substitution (read once, never "0 unidades"), a FIFO that has no writer (a wait
// that Ctrl-C ends), and links, folders and FIFOs planted where --split writes its files (never
// written through, nothing outside the folder touched).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/environment.h"
#include "support/fixture_db.h"

extern char** environ;

namespace krw {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

const std::vector<std::string> kYear = {"pDataInicial=01/01/2024", "pDataFinal=31/12/2024"};

std::string Return(const std::string& month) {
  return test::SourcePath("db/efd/52888242000167_2024-" + month + ".txt");
}

// What a summary line says after the file's name.
std::string AfterName(const std::string& out) {
  const std::size_t colon = out.find(": empresa ");
  return colon == std::string::npos ? out : out.substr(colon);
}

void ExpectOneLineFailure(const RunResult& run, const std::string& message) {
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.rfind("krw: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
}

class HostileFilesTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// `cat jan.txt | krw import /dev/stdin` printed "0 unidades", exit 0, and made a database of
// empty tables: the reader's second pass found the pipe drained. Each way of handing over a
// stream must import what the file itself imports, and print the same statement.
TEST_F(HostileFilesTest, AReturnFromAPipeOrAFifoIsImportedAsTheFileItself) {
  const std::string direct_db = dir_.File("direct.db");
  const RunResult direct = test::Run(
      {test::KrwProgram(), "import", "--db", "sqlite:" + direct_db, Return("01"), Return("02")});
  ASSERT_EQ(direct.exit_code, 0) << direct.err;
  const RunResult direct_print = test::RunTrace("sqlite:" + direct_db, kYear);
  ASSERT_EQ(direct_print.exit_code, 0) << direct_print.err;
  ASSERT_NE(direct_print.out.find("RepPrintSection"), std::string::npos);

  struct Case {
    const char* name;
    const char* script;  // bash: $0 krw, $1 the database, $2 and $3 the returns
  };
  const Case cases[] = {
      {"a pipe as /dev/stdin, then a file",
       R"(cat "$2" | "$0" import --db "sqlite:$1" /dev/stdin "$3")"},
      {"two process substitutions", R"("$0" import --db "sqlite:$1" <(cat "$2") <(cat "$3"))"},
      {"a FIFO whose writer comes later",
       R"(mkfifo "$1.fifo" || exit 1
          { sleep 0.3; cat "$2" > "$1.fifo"; } &
          "$0" import --db "sqlite:$1" "$1.fifo" "$3")"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = dir_.File("piped" + std::to_string(++n) + ".db");
    const RunResult run = test::Run(
        {"/bin/bash", "-c", c.script, test::KrwProgram(), db, Return("01"), Return("02")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The lines but for the names given.
    const std::size_t split = run.out.find('\n');
    const std::size_t direct_split = direct.out.find('\n');
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(AfterName(run.out.substr(0, split)), AfterName(direct.out.substr(0, direct_split)));
    EXPECT_EQ(AfterName(run.out.substr(split + 1)), AfterName(direct.out.substr(direct_split + 1)));
    EXPECT_EQ(run.out.find(" 0 unidades"), std::string::npos) << run.out;
    const RunResult print = test::RunTrace("sqlite:" + db, kYear);
    EXPECT_EQ(print.exit_code, 0) << print.err;
    EXPECT_EQ(print.out, direct_print.out);
  }

  // A device that never ends is copied only up to its first NUL, which the reader refuses: one
  // line, and no database left.
  const std::string zero_db = dir_.File("zero.db");
  ExpectOneLineFailure(
      test::Run({test::KrwProgram(), "import", "--db", "sqlite:" + zero_db, "/dev/zero"}),
      "/dev/zero, linha 1, byte de controle 0x00");
  EXPECT_FALSE(fs::exists(zero_db));
  // An empty pipe is an empty file, not a return of nothing.
  ExpectOneLineFailure(test::Run({"/bin/bash", "-c", R"("$0" import --db "sqlite:$1" <(true))",
                                  test::KrwProgram(), zero_db}),
                       "arquivo vazio");
  EXPECT_FALSE(fs::exists(zero_db));
}

// A line over 8 MiB was always reported on "linha 1", wherever it was.
TEST_F(HostileFilesTest, AnOverlongLineIsNamedByItsOwnNumber) {
  const std::string jan = test::ReadFile(Return("01"));
  const std::string long_line = "|F999|" + std::string((8 << 20) + 10, 'x') + "|\r\n";
  for (const std::size_t line : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    SCOPED_TRACE(line);
    std::size_t at = 0;
    for (std::size_t i = 1; i < line; ++i) at = jan.find('\n', at) + 1;
    const std::string file = dir_.File("long" + std::to_string(line) + ".txt");
    test::WriteFile(file, jan.substr(0, at) + long_line + jan.substr(at));
    const std::string db = dir_.File("long.db");
    ExpectOneLineFailure(test::Run({test::KrwProgram(), "import", "--db", "sqlite:" + db, file}),
                         file + ", linha " + std::to_string(line) + ", linha com mais de 8 MiB");
    EXPECT_FALSE(fs::exists(db));
  }
}

// SOURCE_DATE_EPOCH=99999999999999 wrote a PDF created in the year 1000 and a workbook created
// in 0843; "abc", "1e10" and "-1" were silently taken as now. Outside 0 ... 253402300799, or not
// digits alone, it is an error naming the variable; its bounds are written as they are.
TEST_F(HostileFilesTest, SourceDateEpochIsASecondFrom1970To9999OrAnError) {
  const std::string db = dir_.File("demo.db");
  test::CreateSqliteDatabase(db, test::ReadFile(test::SourcePath("db/demo_data.sql")));
  const auto print = [&](const std::string& format, const std::string& output) {
    return test::Run({test::KrwProgram(), "print", "--db", db, "--param", kYear[0], "--param",
                      kYear[1], "--param", "pCodigoEmpresa=1", "--format", format, "--output",
                      output});
  };
  const char* const refused[] = {"abc", "1e10", "-1",   "99999999999999",       "253402300800",
                                 " 1",  "1 ",   "0x10", "18446744073709551617", "\x1b]0;x\a"};
  for (const char* value : refused) {
    SCOPED_TRACE(value);
    const test::EnvironmentScope epoch("SOURCE_DATE_EPOCH", value);
    for (const char* format : {"pdf", "xlsx"}) {
      SCOPED_TRACE(format);
      const std::string output = dir_.File(std::string("refused.") + format);
      const RunResult run = print(format, output);
      ExpectOneLineFailure(run, "SOURCE_DATE_EPOCH: '");
      EXPECT_NE(run.err.find("não é um número inteiro de segundos de 0 a 253402300799"),
                std::string::npos);
      EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
      EXPECT_FALSE(fs::exists(output));
    }
  }
  struct Bound {
    const char* value;
    const char* pdf;   // the PDF's /CreationDate
    const char* xlsx;  // the workbook's dcterms:created
  };
  const Bound bounds[] = {{"0", "D:19700101000000Z", "1970-01-01T00:00:00Z"},
                          {"253402300799", "D:99991231235959Z", "9999-12-31T23:59:59Z"}};
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.value);
    const test::EnvironmentScope epoch("SOURCE_DATE_EPOCH", b.value);
    const std::string pdf = dir_.File("bound.pdf"), xlsx = dir_.File("bound.xlsx");
    ASSERT_EQ(print("pdf", pdf).exit_code, 0);
    EXPECT_NE(test::ReadFile(pdf).find(std::string("/CreationDate (") + b.pdf + ")"),
              std::string::npos);
    ASSERT_EQ(print("xlsx", xlsx).exit_code, 0);
    const RunResult core = test::Run(
        {"/usr/bin/python3", "-c",
         "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('docProps/core.xml')"
         ".decode())",
         xlsx});
    EXPECT_NE(core.out.find(std::string(">") + b.xlsx + "<"), std::string::npos) << core.out;
  }
}

// Runs python3 on `script` with `args` (sqlite3's own module: a writer other than krw).
RunResult Python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::Run(argv);
}

// A writer killed in its transaction, with its changes spilled into the file: the journal it
// leaves is hot.
const char* const kKilledWriter = R"(
import os, sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute('PRAGMA cache_size=1')
c.execute('BEGIN')
c.execute('DELETE FROM EFDUNIDIMOBVENDIDA')
for i in range(100):
    c.execute('INSERT INTO EMPRESA (CODIGOEMPRESA, NOME) VALUES (?, ?)', (1000 + i, 'x' * 3000))
os._exit(0)
)";

// A journal left hot (a writer killed, a rollback that failed on a full disk) made `krw print`
// fail with "attempt to write a readonly database", which says nothing of what to do. The print
// says what it is; a failed import leaves the database as it was and readable read-only.
TEST_F(HostileFilesTest, AHotJournalIsToldByThePrintAndUndoneByAFailedImport) {
  const std::string db = dir_.File("hot.db");
  ASSERT_EQ(
      test::Run({test::KrwProgram(), "import", "--db", "sqlite:" + db, Return("01")}).exit_code, 0);
  const RunResult before = test::RunTrace(db, kYear);
  ASSERT_EQ(before.exit_code, 0) << before.err;
  const RunResult killed = Python(kKilledWriter, {db});
  ASSERT_EQ(killed.exit_code, 0) << killed.err;
  ASSERT_GT(fs::file_size(db + "-journal"), 0u);

  ExpectOneLineFailure(test::RunTrace(db, kYear),
                       "o banco de dados '" + db + "' tem uma gravação interrompida por desfazer");
  // A return that fails only once the database is open and written to: its first F200's
  // VL_TOT_REC is not a number.
  std::string broken = test::ReadFile(Return("03"));
  const std::size_t f200 = broken.find("\n|F200|");
  ASSERT_NE(f200, std::string::npos);
  std::size_t field = f200 + 1;
  for (int bar = 0; bar < 11; ++bar) field = broken.find('|', field) + 1;
  broken.insert(field, "x");
  const std::string bad = dir_.File("bad.txt");
  test::WriteFile(bad, broken);
  const RunResult failed =
      test::Run({test::KrwProgram(), "import", "--db", "sqlite:" + db, Return("02"), bad});
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_NE(failed.err.find("VL_TOT_REC"), std::string::npos) << failed.err;
  EXPECT_FALSE(fs::exists(db + "-journal") && fs::file_size(db + "-journal") > 0);
  const RunResult after = test::RunTrace(db, kYear);
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
}

// A WAL database in a folder the user cannot write was not printable ("attempt to write a
// readonly database"). With nothing waiting in its '-wal' it prints, read as immutable; with
// frames waiting (that an immutable read would skip) it is one line that says why.
TEST_F(HostileFilesTest, AWalDatabaseInAFolderTheUserCannotWrite) {
  // Whoever runs the tests as root writes every folder: the print runs as nobody then.
  std::vector<std::string> as_user;
  if (geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv";
    as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // The build must be where nobody can run it (not under root's own folder, say).
    std::vector<std::string> version = as_user;
    version.push_back(test::KrwProgram());
    version.push_back("--version");
    if (const RunResult run = test::Run(version); run.exit_code != 0) {
      GTEST_SKIP() << "root, and the user nobody cannot run " << test::KrwProgram() << ": "
                   << run.err;
    }
  }
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const auto print = [&](const std::string& db) {
    std::vector<std::string> argv = as_user;
    for (const std::string& arg :
         {test::KrwProgram(), std::string("print"), std::string("--db"), db,
          std::string("--format"), std::string("trace"), std::string("--param"), kYear[0],
          std::string("--param"), kYear[1]}) {
      argv.push_back(arg);
    }
    return test::Run(argv);
  };
  struct Case {
    const char* name;
    const char* writer;   // python: sys.argv[1] the database, left in WAL mode
    const char* message;  // "" when it prints
  };
  const Case cases[] = {
      {"nothing waiting in the WAL",
       "import sqlite3, sys\n"
       "sqlite3.connect(sys.argv[1]).execute('PRAGMA journal_mode=WAL').fetchall()\n",
       ""},
      {"frames waiting and no shared memory",
       "import os, sqlite3, sys\n"
       "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
       "c.execute('PRAGMA journal_mode=WAL')\n"
       "c.execute('PRAGMA wal_autocheckpoint=0')\n"
       "c.execute(\"INSERT INTO EMPRESA (CODIGOEMPRESA, NOME) VALUES (77, 'x')\")\n"
       "os.remove(sys.argv[1] + '-shm')\n"
       "os._exit(0)\n",
       "está no modo WAL com gravações em"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir_.File("ro" + std::to_string(++n));
    fs::create_directory(folder);
    const std::string db = folder + "/wal.db";
    ASSERT_EQ(
        test::Run({test::KrwProgram(), "import", "--db", "sqlite:" + db, Return("01")}).exit_code,
        0);
    const RunResult expected = test::RunTrace(db, kYear);
    const RunResult wrote = Python(c.writer, {db});
    ASSERT_EQ(wrote.exit_code, 0) << wrote.err;
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const RunResult run = print(db);
    fs::permissions(folder, fs::perms::owner_all);
    if (*c.message == '\0') {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out, expected.out);
    } else {
      ExpectOneLineFailure(run, "o banco de dados '" + db + "' " + c.message + " '" + db + "-wal'");
    }
  }
}

// Whether `text` holds a byte sequence that a terminal or a file browser would act on: a C0
// control other than the line break, DEL, a C1 control, a bidirectional control, or a byte of
// no valid UTF-8 sequence.
bool HoldsControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    const unsigned lead = byte(0);
    if ((lead < 0x20 && lead != '\n') || lead == 0x7F) return true;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead == 0xC2 && byte(1) >= 0x80 && byte(1) < 0xA0) return true;
    if (lead == 0xD8 && byte(1) == 0x9C) return true;
    if (lead == 0xE2 && byte(1) == 0x80 &&
        (byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xAA && byte(2) <= 0xAE))) {
      return true;
    }
    if (lead == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9) return true;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return true;
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(k) & 0xC0) != 0x80) return true;
    }
    i += length;
  }
  return false;
}

// A definition's title and captions with an OSC sequence retitled the terminal through `krw
// describe` and `krw print --help`, and reached the HTML <title> and the PDF Title; a company
// name with C1 controls, a right-to-left override and invalid UTF-8 reached the split's file
// names (`16-<RLO>RTL-txt.exe.txt`) and the listing. None of it gets there now.
TEST_F(HostileFilesTest, ControlsOfTheDefinitionAndTheDatabaseReachNoTerminalNameOrHead) {
  ASSERT_FALSE(HoldsControls("Ação — ok\n"));
  ASSERT_TRUE(
      HoldsControls("a\xE2\x80\xAE"
                    "b"));
  const std::string hostile = R"(\u001b]0;pwned\u0007 \u009b31m \u202eRTL \u2066x\u2069 \u200f)";
  std::string definition =
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  const std::size_t title = definition.find("\ntitulo = \"");
  ASSERT_NE(title, std::string::npos);
  definition.insert(title + 11, hostile);
  const std::size_t caption = definition.find("\nlegenda = \"");
  ASSERT_NE(caption, std::string::npos);
  definition.insert(caption + 12, hostile);
  const std::string toml = dir_.File("hostile.toml");
  test::WriteFile(toml, definition);

  const std::string db = dir_.File("hostile.db");
  test::CreateSqliteDatabase(
      db, test::ReadFile(test::SourcePath("db/demo_data.sql")) +
              "\nUPDATE EMPRESA SET NOME = 'Evil' || char(155) || '31m' || char(8238) || "
              "'RTL-txt.exe' || CAST(X'FF' AS TEXT) || char(27) || ']0;x' || char(7) || "
              "char(1564) WHERE CODIGOEMPRESA = 1;\n");
  const std::vector<std::string> period = {"--param", kYear[0], "--param", kYear[1]};
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), test::KrwProgram());
    return test::Run(args);
  };

  const RunResult describe = run({"describe", "--definition", toml});
  EXPECT_EQ(describe.exit_code, 0) << describe.err;
  EXPECT_NE(describe.out.find("pwned"), std::string::npos) << describe.out;
  EXPECT_FALSE(HoldsControls(describe.out)) << describe.out;
  const RunResult help = run({"print", "--help", "--definition", toml});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_NE(help.out.find("pwned"), std::string::npos) << help.out;
  EXPECT_FALSE(HoldsControls(help.out)) << help.out;

  const std::string html = dir_.File("hostile.html");
  std::vector<std::string> args = {"print", "--db", db, "--definition", toml, "--output", html};
  args.insert(args.end(), period.begin(), period.end());
  ASSERT_EQ(run(args).exit_code, 0);
  const std::string page = test::ReadFile(html);
  const std::string head = page.substr(0, page.find("</head>"));
  EXPECT_NE(head.find("pwned"), std::string::npos);
  EXPECT_FALSE(HoldsControls(head)) << head;

  const std::string pdf = dir_.File("hostile.pdf");
  args = {"print", "--db", db, "--definition", toml, "--output", pdf};
  args.insert(args.end(), period.begin(), period.end());
  ASSERT_EQ(run(args).exit_code, 0);
  const RunResult info = test::Run({"/usr/bin/pdfinfo", pdf});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("pwned"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Evil"), std::string::npos) << info.out;
  EXPECT_FALSE(HoldsControls(info.out)) << info.out;

  const std::string out = dir_.File("split");
  fs::create_directory(out);
  args = {"print", "--db", db, "--format", "text", "--split", "empresa", "--output-dir", out};
  args.insert(args.end(), period.begin(), period.end());
  const RunResult split = run(args);
  ASSERT_EQ(split.exit_code, 0) << split.err;
  EXPECT_FALSE(HoldsControls(split.out)) << split.out;
  std::vector<std::string> listed, written;
  for (std::size_t at = 0; at < split.out.size();) {
    const std::size_t end = split.out.find('\n', at);
    listed.push_back(split.out.substr(at, end - at));
    at = end + 1;
  }
  for (const auto& entry : fs::directory_iterator(out)) {
    written.push_back(out + "/" + entry.path().filename().string());
    EXPECT_FALSE(HoldsControls(entry.path().filename().string())) << entry.path();
  }
  std::sort(written.begin(), written.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, written);
  ASSERT_FALSE(written.empty());
  EXPECT_NE(written[0].find("/1-Evil"), std::string::npos) << written[0];
}

// `padrao = "31/02/2024"` passed `krw describe` and failed only when a print used it.
TEST_F(HostileFilesTest, ADefinitionsBadDefaultIsRefusedWhenItIsRead) {
  std::string definition =
      test::ReadFile(test::SourcePath("definitions/DemonstracaoLucroPresumidoUnidImob.toml"));
  const std::size_t first = definition.find("\n[[parametro]]") + 1;
  ASSERT_NE(first, 0u);
  definition.insert(
      first, "[[parametro]]\nnome = \"pLimite\"\ntipo = \"data\"\npadrao = \"31/02/2024\"\n\n");
  const std::size_t line =
      static_cast<std::size_t>(std::count(
          definition.begin(), definition.begin() + static_cast<std::ptrdiff_t>(first), '\n')) +
      4;
  const std::string toml = dir_.File("default.toml");
  test::WriteFile(toml, definition);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{test::KrwProgram(), "describe", "--definition", toml},
        std::vector<std::string>{test::KrwProgram(), "print", "--db", dir_.File("none.db"),
                                 "--definition", toml, "--param", kYear[0], "--param", kYear[1]}}) {
    SCOPED_TRACE(args[1]);
    ExpectOneLineFailure(test::Run(args),
                         "definição '" + toml + "', linha " + std::to_string(line) +
                             ": 'parametro pLimite.padrao': '31/02/2024' não é uma data válida");
  }
}

// `kill -9` during a print left NAME.pdf.krw-XXXXXXXXXXXX beside the output in 8 of 12 runs.
// The output has no name until it is whole (where the system allows it); where it cannot, a
// temporary file whose process is gone is removed by the next print into that folder.
TEST_F(HostileFilesTest, APrintKilledOutrightLeavesNothing) {
  const std::string big = dir_.File("big.db");
  test::CreateSqliteDatabase(
      big,
      "WITH RECURSIVE u(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM u WHERE n < 2000),"
      " m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < 12)"
      " INSERT INTO EFDUNIDIMOBVENDIDA SELECT 1, 1, n, printf('2024-%02d-01', k), 1000, 1000, 1,"
      " 6.5, 1, 30 FROM u, m;"
      "INSERT INTO EFDUNIDIMOBILIARIA SELECT 1, 1, n, 'E', 'C', '2024-01-01', '01', '01'"
      " FROM (WITH RECURSIVE u(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM u WHERE n < 2000)"
      " SELECT n FROM u);");
  const std::string out = dir_.File("out");
  fs::create_directory(out);
  const auto argv_for = [&](const std::string& format) {
    return std::vector<std::string>{
        test::KrwProgram(), "print",  "--db",     big,
        "--format",         format,   "--output", out + "/statement." + format,
        "--param",          kYear[0], "--param",  kYear[1]};
  };
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  int killed = 0;
  for (const char* format : {"pdf", "xlsx", "html"}) {
    for (const int ms : {30, 120, 400}) {
      SCOPED_TRACE(std::string(format) + " after " + std::to_string(ms) + " ms");
      std::vector<std::string> argv = argv_for(format);
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFSIGNALED(status)) {
        ++killed;
        // Nothing, or, for a print killed in the instant after its output got its name (while
        // it let go of its threads and its database), the whole output and nothing beside it.
        const std::vector<std::string> left = entries();
        if (!left.empty()) {
          ASSERT_EQ(left, std::vector<std::string>{std::string("statement.") + format});
          const std::string written = test::ReadFile(out + "/" + left[0]);
          const std::string_view end = std::string_view(format) == "pdf"    ? "%%EOF\n"
                                       : std::string_view(format) == "html" ? "</html>\n"
                                                                            : "";
          EXPECT_TRUE(written.size() >= end.size() &&
                      written.compare(written.size() - end.size(), end.size(), end) == 0)
              << "a killed print left a part of its output";
          if (std::string_view(format) == "xlsx") {
            // A zip archive ends with its end-of-central-directory record (22 bytes, no comment).
            ASSERT_GE(written.size(), 22u);
            EXPECT_EQ(written.compare(written.size() - 22, 4, "PK\x05\x06"), 0);
          }
        }
      }
      for (const std::string& name : entries()) fs::remove(out + "/" + name);
    }
  }
  EXPECT_GT(killed, 0) << "every print ended before it was killed";

  // What a killed print leaves where no unnamed file can be had: a file of a process that is
  // gone goes at the next print; one of a process that runs (this one), and names that are not
  // the print's, stay.
  pid_t gone = 0;
  std::vector<char*> true_args = {const_cast<char*>("/bin/true"), nullptr};
  ASSERT_EQ(posix_spawn(&gone, true_args[0], nullptr, nullptr, true_args.data(), environ), 0);
  waitpid(gone, nullptr, 0);
  const std::string stale = "statement.pdf.krw-" + std::to_string(gone) + "-0123abcd";
  const std::string running = "other.pdf.krw-" + std::to_string(getpid()) + "-0123abcd";
  for (const std::string& name :
       {stale, running, std::string("notes.krw-12"), std::string("notes.krw-1-0123abcd.txt")}) {
    test::WriteFile(out + "/" + name, "x");
  }
  fs::create_directory(out + "/dir.krw-" + std::to_string(gone) + "-0123abcd");
  const RunResult run =
      test::Run({test::KrwProgram(), "print", "--db", big, "--format", "text", "--output",
                 out + "/small.txt", "--param", "pDataInicial=01/01/2024", "--param",
                 "pDataFinal=31/01/2024", "--param", "pNumCadImob=1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> expected = {"dir.krw-" + std::to_string(gone) + "-0123abcd",
                                       "notes.krw-1-0123abcd.txt", "notes.krw-12", running,
                                       "small.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
}

// A FIFO no one writes to waits, as `cat` does, and Ctrl-C ends the wait at once: no database is
// made, no journal, nothing left in the folder but the FIFO.
TEST_F(HostileFilesTest, AFifoWithoutAWriterWaitsUntilCtrlC) {
  const std::string folder = dir_.File("work");
  fs::create_directory(folder);
  const std::string fifo = folder + "/jan.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string db = folder + "/new.db";
  std::vector<std::string> argv = {test::KrwProgram(), "import", "--db", "sqlite:" + db, fifo};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the import did not wait for a writer";
  kill(pid, SIGINT);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"jan.fifo"});
}

// With `out/1-Name.txt -> ../victim.txt` planted, --split replaced the file outside the folder
// with company 1's statement. A split file replaces only a regular file or nothing; whatever else
// holds its name is an error naming it, and nothing outside the folder changes.
TEST_F(HostileFilesTest, SplitFilesAreNeverWrittenThroughWhatIsPlantedAtTheirNames) {
  const test::EnvironmentScope epoch("SOURCE_DATE_EPOCH", "1714642200");
  const std::string db = dir_.File("demo.db");
  test::CreateSqliteDatabase(db, test::ReadFile(test::SourcePath("db/demo_data.sql")));
  const auto split = [&](const std::string& out) {
    return test::Run({test::KrwProgram(), "print", "--db", db, "--param", kYear[0], "--param",
                      kYear[1], "--format", "text", "--split", "empresa", "--output-dir", out,
                      "--jobs", "2"});
  };
  // The names the split gives, from a clean folder.
  const std::string clean = dir_.File("clean");
  fs::create_directory(clean);
  const RunResult first = split(clean);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::vector<std::string> names;
  for (std::size_t at = 0; at < first.out.size();) {
    const std::size_t end = first.out.find('\n', at);
    names.push_back(fs::path(first.out.substr(at, end - at)).filename().string());
    at = end + 1;
  }
  ASSERT_GE(names.size(), 2u);
  const std::string company1 = test::ReadFile(clean + "/" + names[0]);

  const std::string victim = dir_.File("victim.txt");
  const std::string absent = dir_.File("absent.txt");
  struct Case {
    const char* name;
    void (*plant)(const std::string& at, const std::string& victim, const std::string& absent);
    const char* message;
  };
  const Case cases[] = {
      {"a link to a file outside",
       [](const std::string& at, const std::string& v, const std::string&) {
         fs::create_symlink(v, at);
       },
       "é um link simbólico"},
      {"a relative link to a file outside",
       [](const std::string& at, const std::string&, const std::string&) {
         fs::create_symlink("../../victim.txt", at);
       },
       "é um link simbólico"},
      {"a dangling link",
       [](const std::string& at, const std::string&, const std::string& a) {
         fs::create_symlink(a, at);
       },
       "é um link simbólico"},
      {"a folder",
       [](const std::string& at, const std::string&, const std::string&) {
         fs::create_directory(at);
       },
       "é uma pasta"},
      {"a FIFO",
       [](const std::string& at, const std::string&, const std::string&) {
         ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
       },
       "não é um arquivo comum"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(victim, "keep me\n");
    const std::string out = dir_.File("out" + std::to_string(++n)) + "/inner";
    fs::create_directories(out);
    const std::string planted = out + "/" + names[0];
    c.plant(planted, victim, absent);
    const RunResult run = split(out);
    ExpectOneLineFailure(run, "'" + planted + "' " + c.message);
    EXPECT_EQ(test::ReadFile(victim), "keep me\n");
    EXPECT_FALSE(fs::exists(absent));
    // The planted thing is still there, as it was, and no temporary file is left.
    EXPECT_NE(fs::symlink_status(planted).type(), fs::file_type::regular);
    for (const auto& entry : fs::directory_iterator(out)) {
      EXPECT_EQ(entry.path().filename().string().find(".krw-"), std::string::npos) << entry.path();
    }
  }

  // A regular file of that name is replaced, keeping its permissions.
  const std::string out = dir_.File("regular");
  fs::create_directory(out);
  const std::string old = out + "/" + names[0];
  test::WriteFile(old, "old\n");
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write);
  const RunResult run = split(out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(test::ReadFile(old), company1);
  EXPECT_EQ(fs::status(old).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace krw
