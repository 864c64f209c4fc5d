// krw.exe where the POSIX suites use signals, /dev/full and file modes: Ctrl-C pressed in the
// console of a print, a print ended from outside, a disk that is full, and files another program
// holds open without sharing them (a database it cannot read, an output it cannot replace); and
// what Windows itself reads of krw.exe: its manifest, its version, the loader's failures.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "krw/host/os.h"
#include "support/fixture_db.h"

namespace krw {
namespace {

namespace fs = std::filesystem;
using test::RunResult;

const char* const kConsoleInterrupt = KRW_CONSOLE_INTERRUPT;

std::wstring Wide(const std::string& path) {
  return os::PathFromUtf8(path).wstring();
}

// A file opened for as long as the object lives, shared with no one: what an editor or a
// spreadsheet that holds a file does.
class HeldFile {
 public:
  // `share`: what the other program lets others do meanwhile (nothing, or reading).
  explicit HeldFile(const std::string& path, DWORD share = 0)
      : handle_(CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldFile() {
    if (held()) CloseHandle(handle_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// A program started in a console of its own, its output and messages going to files.
class ConsoleProgram {
 public:
  ConsoleProgram(const std::vector<std::string>& argv, const std::string& out,
                 const std::string& err) {
    std::wstring line;
    for (const std::string& argument : argv) {
      // The test's arguments hold no quotes: each is quoted whole.
      line += (line.empty() ? L"\"" : L" \"") + Wide(argument) + L"\"";
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto create = [&](const std::string& path) {
      return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE files[] = {create(out), create(err)};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = files[0];
    startup.hStdError = files[1];
    PROCESS_INFORMATION process{};
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                              nullptr, nullptr, &startup, &process) != 0;
    for (HANDLE file : files) CloseHandle(file);
    if (started_) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
      id_ = process.dwProcessId;
    }
  }
  ~ConsoleProgram() {
    if (!started_) return;
    if (Running()) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }
  ConsoleProgram(const ConsoleProgram&) = delete;
  ConsoleProgram& operator=(const ConsoleProgram&) = delete;

  bool started() const { return started_; }
  DWORD id() const { return id_; }
  bool Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // Ends it from outside, as Task Manager or taskkill /F do: no handler of its own runs.
  void Terminate() const {
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, INFINITE);
  }
  DWORD Wait() const {
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  bool started_ = false;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

class KrwWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("statement.db");
    test::CreateSqliteDatabase(
        db_, test::ReadFile(test::SourcePath("tests/report/fixtures/statement.sql")));
  }
  // Some 90 MB of text: a print that lasts long enough to be interrupted.
  std::string BigDatabase() const {
    const std::string big = dir_.File("big.db");
    test::CreateSqliteDatabase(
        big,
        "WITH RECURSIVE u(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM u WHERE n < 40000),"
        " m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < 12)"
        " INSERT INTO EFDUNIDIMOBVENDIDA SELECT 1, 1, n, printf('2024-%02d-01', k), 1000, 1000, 1,"
        " 6.5, 1, 30 FROM u, m;"
        "INSERT INTO EFDUNIDIMOBILIARIA SELECT 1, 1, n, 'E', 'C', '2024-01-01', '01', '01'"
        " FROM (WITH RECURSIVE u(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM u WHERE n < 40000)"
        " SELECT n FROM u);");
    return big;
  }
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(os::PathFromUtf8(folder))) {
      names.push_back(os::PathToUtf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  test::TempDir dir_;
  std::string db_;
};

// Ctrl-C in the console of a print that writes a file: the temporary file beside the output is
// removed and the output never appears, as with SIGINT on Linux.
TEST_F(KrwWindowsTest, CtrlCInThePrintsConsoleLeavesNothingBehind) {
  // Some 90 MB of text: a print that lasts long enough to be interrupted.
  const std::string big = dir_.File("big.db");
  test::CreateSqliteDatabase(
      big,
      "WITH RECURSIVE u(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM u WHERE n < 40000),"
      " m(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM m WHERE k < 12)"
      " INSERT INTO EFDUNIDIMOBVENDIDA SELECT 1, 1, n, printf('2024-%02d-01', k), 1000, 1000, 1,"
      " 6.5, 1, 30 FROM u, m;"
      "INSERT INTO EFDUNIDIMOBILIARIA SELECT 1, 1, n, 'E', 'C', '2024-01-01', '01', '01'"
      " FROM (WITH RECURSIVE u(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM u WHERE n < 40000)"
      " SELECT n FROM u);");
  const std::string out_dir = dir_.File("out");
  fs::create_directory(os::PathFromUtf8(out_dir));
  const std::string output = out_dir + "/statement.txt";
  const std::vector<std::string> argv = {test::KrwProgram(),
                                         "print",
                                         "--db",
                                         big,
                                         "--format",
                                         "text",
                                         "--output",
                                         output,
                                         "--param",
                                         "pDataInicial=01/01/2024",
                                         "--param",
                                         "pDataFinal=31/12/2024",
                                         "--param",
                                         "pListarInfo=0"};
  // The output's temporary file ("statement.txt.krw-..."), not only any file in the folder.
  const auto temporary_there = [&] {
    for (const auto& entry : fs::directory_iterator(os::PathFromUtf8(out_dir))) {
      if (os::PathToUtf8(entry.path().filename()).rfind("statement.txt.krw-", 0) == 0) return true;
    }
    return false;
  };
  bool interrupted = false;
  for (int attempt = 1; attempt <= 3 && !interrupted; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ConsoleProgram print(argv, dir_.File("print.out"), dir_.File("print.err"));
    ASSERT_TRUE(print.started()) << GetLastError();
    bool there = false;
    while (!there && print.Running()) {
      there = temporary_there();
      if (!there) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (there) {
      const RunResult sent = test::Run({kConsoleInterrupt, std::to_string(print.id())});
      EXPECT_EQ(sent.exit_code, 0) << sent.err;
    }
    const DWORD code = print.Wait();
    if (fs::exists(os::PathFromUtf8(output))) {
      fs::remove(os::PathFromUtf8(output));
      continue;  // the print ended first
    }
    interrupted = true;
    // Ended by the event, not by a failure of its own (which also leaves no file).
    EXPECT_EQ(test::ReadFile(dir_.File("print.err")), "");
    EXPECT_NE(code, 1u);
    EXPECT_NE(code, 2u);
    EXPECT_TRUE(fs::is_empty(os::PathFromUtf8(out_dir)));
  }
  EXPECT_TRUE(interrupted) << "every print ended before Ctrl-C reached it";
}

// A print ended from outside (TerminateProcess: Task Manager, taskkill /F) runs no handler: its
// working file stays beside the output, named with its process id, and the next print into that
// folder removes it, while a file of a process that still runs (this one) stays. A print to
// stdout so ended leaves nothing in the temporary folder: its file is deleted on close, which the
// system does for a process however it ends.
TEST_F(KrwWindowsTest, APrintEndedFromOutsideLeavesAFileTheNextPrintRemoves) {
  const std::string big = BigDatabase();
  const std::string out_dir = dir_.File("out");
  fs::create_directory(os::PathFromUtf8(out_dir));
  const std::vector<std::string> print_args = {"print", "--db", big, "--format", "text",
                                               "--param", "pDataInicial=01/01/2024", "--param",
                                               "pDataFinal=31/12/2024", "--param", "pListarInfo=0"};
  std::vector<std::string> argv = {test::KrwProgram()};
  argv.insert(argv.end(), print_args.begin(), print_args.end());
  std::vector<std::string> to_file = argv;
  to_file.insert(to_file.end(), {"--output", out_dir + "/statement.txt"});
  const auto stale_there = [&] {
    for (const std::string& name : Names(out_dir)) {
      if (name.rfind("statement.txt.krw-", 0) == 0) return true;
    }
    return false;
  };
  bool killed = false;
  for (int attempt = 1; attempt <= 3 && !killed; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ConsoleProgram print(to_file, dir_.File("print.out"), dir_.File("print.err"));
    ASSERT_TRUE(print.started()) << GetLastError();
    while (!stale_there() && print.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    print.Terminate();
    killed = stale_there();
    for (const std::string& name : Names(out_dir)) {
      if (!killed) fs::remove(os::PathFromUtf8(out_dir + "/" + name));
    }
  }
  ASSERT_TRUE(killed) << "every print ended before it was ended from outside";
  const std::string running = "other.txt.krw-" + std::to_string(GetCurrentProcessId()) + "-0123abcd";
  test::WriteFile(out_dir + "/" + running, "x");
  const RunResult next = test::RunTrace(db_, {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"},
                                        {"--output", out_dir + "/small.jsonl"});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(Names(out_dir), (std::vector<std::string>{running, "small.jsonl"}));

  // To stdout, with the temporary folder one of the test's own.
  const std::string temporary = dir_.File("tmp");
  fs::create_directory(os::PathFromUtf8(temporary));
  const std::wstring wide_temporary = Wide(temporary);
  wchar_t saved[32768];
  const DWORD saved_length = GetEnvironmentVariableW(L"TMP", saved, 32768);
  SetEnvironmentVariableW(L"TMP", wide_temporary.c_str());
  bool seen = false;
  {
    ConsoleProgram print(argv, dir_.File("stdout.out"), dir_.File("stdout.err"));
    ASSERT_TRUE(print.started()) << GetLastError();
    while (!seen && print.Running()) {
      seen = !Names(temporary).empty();
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    print.Terminate();
  }
  SetEnvironmentVariableW(L"TMP", saved_length > 0 && saved_length < 32768 ? saved : nullptr);
  EXPECT_TRUE(seen) << "the print to stdout ended before its temporary file was seen";
  EXPECT_EQ(Names(temporary), std::vector<std::string>{});
}

// Whatever goes to stdout, a write that fails on a full disk is exit 1 and one line, also for
// describe and the help texts.
TEST_F(KrwWindowsTest, AFullDiskIsAFailure) {
  // Wine's drive Z: is the host's root, and its /dev/full a disk that is always full; Windows
  // itself has no such device.
  const std::string full = "Z:/dev/full";
  const HANDLE probe =
      CreateFileW(Wide(full).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  if (probe == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "no device that is always full here (" << full << ")";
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
    std::vector<std::string> argv = {test::KrwProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string err = dir_.File("full.err");
    EXPECT_EQ(os::RunProcess(argv, std::string(), full, err), 1);
    EXPECT_EQ(test::ReadFile(err),
              "krw: erro ao gravar a saída 'stdout': No space left on device\n");
  }
}

// A database another program holds open without sharing it is a one-line error naming it and
// saying so; once let go, the same print runs.
TEST_F(KrwWindowsTest, ADatabaseHeldByAnotherProgramIsAClearError) {
  const std::vector<std::string> params = {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"};
  {
    const HeldFile held(db_);
    ASSERT_TRUE(held.held()) << GetLastError();
    const RunResult run = test::RunTrace(db_, params);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "krw: o banco de dados '" + db_ + "' está em uso por outro programa\n");
  }
  const RunResult run = test::RunTrace(db_, params);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Total Geral F200:"), std::string::npos);
}

// An import into a database another program holds, sharing it for reading or not at all: one
// line saying so, and the database as it was (SQLite would open a file shared for reading
// read-only, and the import's first write fail as "attempt to write a readonly database").
TEST_F(KrwWindowsTest, AnImportIntoADatabaseHeldByAnotherProgramSaysSo) {
  const std::string efd = test::SourcePath("db/efd/52888242000167_2024-01.txt");
  const std::string before = test::ReadFile(db_);
  for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}}) {
    SCOPED_TRACE(share);
    const HeldFile held(db_, share);
    ASSERT_TRUE(held.held()) << GetLastError();
    const RunResult run = test::Run({test::KrwProgram(), "import", "--db", db_, efd});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "krw: o banco de dados '" + db_ + "' está em uso por outro programa\n");
  }
  EXPECT_EQ(test::ReadFile(db_), before);
}

// NUL, Windows' device that discards what it is given, is an output as /dev/null is elsewhere:
// written directly, never replaced by a file.
TEST_F(KrwWindowsTest, NulAsTheOutputDiscardsThePrint) {
  for (const char* output : {"NUL", "nul"}) {
    SCOPED_TRACE(output);
    const RunResult run = test::RunTrace(db_, {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"},
                                         {"--output", output});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
}

// An output another program holds open cannot be replaced: exit 1 and one line naming it and
// saying so, the file as it was, and no temporary file beside it.
TEST_F(KrwWindowsTest, AnOutputHeldByAnotherProgramIsKeptAndNothingIsLeftBeside) {
  const std::string out_dir = dir_.File("out");
  fs::create_directory(os::PathFromUtf8(out_dir));
  const std::string output = out_dir + "/statement.jsonl";
  test::WriteFile(output, "old\n");
  {
    const HeldFile held(output);
    ASSERT_TRUE(held.held()) << GetLastError();
    const RunResult run = test::RunTrace(db_, {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"},
                                         {"--output", output});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "krw: não foi possível gravar a saída '" + output +
                           "': o arquivo está em uso por outro programa\n");
  }
  EXPECT_EQ(test::ReadFile(output), "old\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(os::PathFromUtf8(out_dir))) {
    left.push_back(os::PathToUtf8(entry.path().filename()));
  }
  EXPECT_EQ(left, std::vector<std::string>{"statement.jsonl"});
}

// The loader's failures said so that a person can act: a DLL of another architecture names
// both, a DLL whose own dependency is missing names that one (copies of the statement library
// with their headers changed: the machine to x86, an import's name to one that is nowhere).
TEST_F(KrwWindowsTest, ALibraryThatCannotLoadSaysWhy) {
  const std::string original = test::ReadFile(KRW_REPORT_DLL);
  ASSERT_GT(original.size(), 0x40u);
  const std::size_t pe = static_cast<unsigned char>(original[0x3C]) |
                         static_cast<std::size_t>(static_cast<unsigned char>(original[0x3D])) << 8;
  std::string x86 = original;
  x86[pe + 4] = '\x4C';
  x86[pe + 5] = '\x01';
  std::string missing = original;
  const std::size_t import = missing.find("libkrwhost.dll");
  ASSERT_NE(import, std::string::npos);
  missing.replace(import, 14, "libkrwnada.dll");
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"x86.dll", x86, "é uma DLL de 32 bits (x86), e o krw.exe é de 64 bits (x86-64)"},
      {"falta.dll", missing, "falta a DLL 'libkrwnada.dll', de que ela depende"},
      {"texto.dll", "não é um programa", "o arquivo não é uma DLL do Windows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(c.name);
    test::WriteFile(path, c.bytes);
    const RunResult run = test::RunTrace(db_, {"pDataInicial=01/01/2024", "pDataFinal=31/03/2024"},
                                         {"--library", path});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "krw: não foi possível carregar a biblioteca '" + path + "': " + c.reason + "\n");
  }
}

// krw.exe carries its manifest (UTF-8 as its ANSI code page, long paths) and its version, as
// Explorer and the loader read them.
TEST_F(KrwWindowsTest, TheProgramCarriesItsManifestAndVersion) {
  const std::wstring program = Wide(test::KrwProgram());
  const HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr) << GetLastError();
  const HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr) << "no manifest";
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(image, resource))),
                             SizeofResource(image, resource));
  FreeLibrary(image);
  EXPECT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>"),
            std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
  wchar_t* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\041604B0\\ProductVersion",
                             reinterpret_cast<void**>(&value), &length));
  EXPECT_EQ(std::wstring(value, length > 0 ? length - 1 : 0), Wide(KRW_VERSION));
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                std::to_string(HIWORD(fixed->dwFileVersionLS)),
            KRW_VERSION);
}

}  // namespace
}  // namespace krw
