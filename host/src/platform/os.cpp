// The host's only platform calls. The Windows branch uses the Win32 API; the other branch POSIX
// and Linux calls.

#if defined(_WIN32)
// rand_s, the system's cryptographic generator, is declared only when asked for.
#define _CRT_RAND_S
#endif

#include "krw/host/os.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <new>
#include <thread>

#include "krw/platform.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
// Before windows.h, which would bring the older socket header otherwise.
#include <winsock2.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#if defined(__linux__)
#include <sched.h>
#endif
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

#include <climits>
#endif

namespace krw::os {
namespace {

// The block handed out by AllocateLow is preceded by a header holding the size of the whole
// mapping; 16 bytes keep the block aligned for any type.
constexpr std::size_t kLowHeader = 16;
constexpr uintptr_t kLowLimit = uintptr_t{1} << 31;

bool BelowLimit(const void* base, std::size_t total) {
  const auto address = reinterpret_cast<uintptr_t>(base);
  return address < kLowLimit && total <= kLowLimit - address;
}

void* FinishLowBlock(void* base, std::size_t total) {
  *static_cast<std::size_t*>(base) = total;
  return static_cast<char*>(base) + kLowHeader;
}

std::string LoadError(const std::string& path, const std::string& reason) {
  return "não foi possível carregar a biblioteca '" + path + "': " + reason;
}

std::string MissingSymbol(const std::string& path, const char* name) {
  return "a biblioteca '" + path + "' não exporta '" + name + "'";
}

std::string TemporaryFileError(const std::string& folder, const std::string& reason) {
  return "não foi possível criar um arquivo temporário em '" + folder + "': " + reason;
}

// A library destroyed while the stack unwinds stays loaded: the exception in flight may be one it
// raised, whose type and destructor are its code, and the handler that catches it reads them
// (a Windows DLL unloaded there made krw.exe crash instead of printing the message).
bool ExceptionInFlight() noexcept {
  return std::uncaught_exceptions() > 0;
}

std::string FirstEnvironmentValue(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

}  // namespace

#if defined(_WIN32)

namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const wchar_t* text, int length) {
  if (length <= 0) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

std::string LastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = Narrow(buffer, static_cast<int>(length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? "erro " + std::to_string(code) : text;
}

}  // namespace

DynamicLibrary::DynamicLibrary(const std::string& path) : handle_(nullptr), path_(path) {
  // A name without a folder would be looked up in the system's folders: it is a path here.
  const bool bare = path.find_first_of("/\\") == std::string::npos;
  handle_ = LoadLibraryW(Widen(bare ? ".\\" + path : path).c_str());
  if (handle_ == nullptr) throw Exception(LoadError(path, LastErrorText()));
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr && !ExceptionInFlight()) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::Symbol(const char* name) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (address == nullptr) throw Exception(MissingSymbol(path_, name));
  return reinterpret_cast<void*>(address);
}

std::string SharedLibraryFileName(const std::string& stem) {
  return stem + ".dll";
}

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      throw Exception("não foi possível obter a pasta do programa: " + LastErrorText());
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return Narrow(buffer.data(), static_cast<int>(buffer.size()));
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

void* AllocateLow(std::size_t size) {
  if (size > kLowLimit - kLowHeader) throw std::bad_alloc();
  const std::size_t total = size + kLowHeader;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const uintptr_t granularity = info.dwAllocationGranularity;
  // Walk the free regions below 2 GiB and reserve at the first one that is large enough.
  uintptr_t address = granularity;
  while (address < kLowLimit && total <= kLowLimit - address) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<void*>(address), &region, sizeof region) == 0) break;
    const auto region_start = reinterpret_cast<uintptr_t>(region.BaseAddress);
    const uintptr_t region_end = region_start + region.RegionSize;
    if (region.State == MEM_FREE) {
      const uintptr_t aligned = (address + granularity - 1) / granularity * granularity;
      if (aligned < region_end && region_end - aligned >= total) {
        void* base = VirtualAlloc(reinterpret_cast<void*>(aligned), total, MEM_RESERVE | MEM_COMMIT,
                                  PAGE_READWRITE);
        if (base != nullptr) {
          if (BelowLimit(base, total)) return FinishLowBlock(base, total);
          VirtualFree(base, 0, MEM_RELEASE);
        }
      }
    }
    address = region_end > address ? region_end : address + granularity;
  }
  throw std::bad_alloc();
}

void FreeLow(void* pointer) noexcept {
  if (pointer == nullptr) return;
  VirtualFree(static_cast<char*>(pointer) - kLowHeader, 0, MEM_RELEASE);
}

bool StderrIsTerminal() noexcept {
  return _isatty(_fileno(stderr)) != 0;
}

bool StdoutIsTerminal() noexcept {
  return _isatty(_fileno(stdout)) != 0;
}

bool ReadSecretLine(const std::string& prompt, std::string& line) {
  line.clear();
  line.reserve(512);  // no copies of a shorter password left behind by a reallocation
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {
    CloseHandle(input);
    return false;
  }
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
  std::wstring wide;
  wchar_t buffer[256];
  DWORD read = 0;
  while (ReadConsoleW(input, buffer, 256, &read, nullptr) && read > 0) {
    wide.append(buffer, read);
    if (wide.find(L'\n') != std::wstring::npos) break;
  }
  SecureZeroMemory(buffer, sizeof buffer);
  SetConsoleMode(input, mode);
  CloseHandle(input);
  std::fputs("\n", stderr);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
  if (!wide.empty()) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    line.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line.data(), size,
                        nullptr, nullptr);
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  }
  return true;
}

std::FILE* OpenTemporaryFile(const std::string& preferred_folder) {
  // The environment is read wide: a user folder with accents is not in the ANSI code page.
  std::wstring wide_folder;
  for (const wchar_t* name : {L"TMP", L"TEMP"}) {
    const wchar_t* value = _wgetenv(name);
    if (value != nullptr && *value != L'\0') {
      wide_folder = value;
      break;
    }
  }
  if (wide_folder.empty()) wide_folder = Widen(preferred_folder);
  if (wide_folder.empty()) {
    // The user's temporary folder (never the drive's root, where parallel prints would meet).
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    wide_folder.assign(buffer, length);
  }
  const std::string folder = Narrow(wide_folder.data(), static_cast<int>(wide_folder.size()));
  wchar_t name[MAX_PATH];
  // A unique name, created empty by the call itself.
  if (GetTempFileNameW(wide_folder.c_str(), L"krw", 0, name) == 0) {
    throw Exception(TemporaryFileError(folder, LastErrorText()));
  }
  // "T": kept in memory where it can be; "D": deleted when closed.
  std::FILE* file = _wfopen(name, L"w+bTD");
  if (file == nullptr) {
    DeleteFileW(name);
    throw Exception(TemporaryFileError(folder, std::strerror(errno)));
  }
  return file;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) {
    arguments.assign(argv, argv + argc);
    return arguments;
  }
  for (int i = 0; i < count; ++i) {
    arguments.push_back(Narrow(wide[i], static_cast<int>(std::wcslen(wide[i]))));
  }
  LocalFree(wide);
  return arguments;
}

namespace {

UINT g_console_output_cp = 0;

void RestoreConsoleOutput() {
  if (g_console_output_cp != 0) SetConsoleOutputCP(g_console_output_cp);
}

// errno for the Win32 error of a failed open, as the C library would give it.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

void PrepareStandardStreams() noexcept {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const UINT previous = GetConsoleOutputCP();
  if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_console_output_cp = previous;
    std::atexit(RestoreConsoleOutput);
  }
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  // CreateFileW rather than _wfopen: the C library ignores "x", and a file it opens cannot be
  // removed until it is closed.
  const std::string given(mode);
  const bool plus = given.find('+') != std::string::npos;
  DWORD access = 0;
  DWORD disposition = 0;
  int flags = _O_BINARY;
  switch (given.empty() ? '\0' : given[0]) {
    case 'r':
      access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      disposition = OPEN_EXISTING;
      flags |= plus ? 0 : _O_RDONLY;
      break;
    case 'w':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = given.find('x') != std::string::npos ? CREATE_NEW : CREATE_ALWAYS;
      break;
    case 'a':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;
      flags |= _O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  HANDLE handle = CreateFileW(Widen(path).c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::string crt_mode;
  for (const char c : given) {
    if (c != 'x' && c != 'b') crt_mode.push_back(c);
  }
  crt_mode.push_back('b');
  std::FILE* file = _fdopen(fd, crt_mode.c_str());
  if (file == nullptr) _close(fd);
  return file;
}

std::filesystem::path PathFromUtf8(const std::string& name) {
  return std::filesystem::path(Widen(name));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  return Narrow(wide.data(), static_cast<int>(wide.size()));
}

bool IsDevice(const std::string& path) {
  if (path.empty()) return false;
  // No access asked for: the call reads what the name is, never the device's data.
  HANDLE handle =
      CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\' || folder.back() == '/') return folder + name;
  // "C:" alone is the drive's current folder: the name follows it without a separator.
  if (folder.size() == 2 && folder[1] == ':') return folder + name;
  const bool slashes =
      folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos;
  return folder + (slashes ? "/" : "\\") + name;
}

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a
// blank or a quote or is empty; backslashes doubled only before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

HANDLE OpenInherited(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle =
      CreateFileW(Widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                  write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw Exception("não foi possível abrir '" + path + "': " + LastErrorText());
  }
  return handle;
}

}  // namespace

int RunProcess(const std::vector<std::string>& argv, const std::string& input,
               const std::string& output, const std::string& errors) {
  if (argv.empty()) throw Exception("nenhum programa a executar");
  std::wstring line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += L' ';
    AppendQuoted(line, Widen(argument));
  }
  // The program's path with Windows separators: Wine takes a path that starts with "/" for a
  // program of the host system.
  std::wstring program = Widen(argv[0]);
  for (wchar_t& c : program) {
    if (c == L'/') c = L'\\';
  }
  // Wine fails a start now and then with ERROR_INTERNAL_ERROR; that error alone is tried again.
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    HANDLE in = OpenInherited(input.empty() ? "NUL" : input, false);
    HANDLE out = OpenInherited(output, true);
    HANDLE err = OpenInherited(errors, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring mutable_line = line;
    const BOOL started = CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD start_error = started ? 0 : GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
      if (start_error == ERROR_INTERNAL_ERROR && attempt < kAttempts) {
        Sleep(100);
        continue;
      }
      SetLastError(start_error);
      throw Exception("não foi possível executar '" + argv[0] + "': " + LastErrorText());
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
  }
}

#else  // POSIX

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() noexcept {}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::filesystem::path PathFromUtf8(const std::string& name) {
  return std::filesystem::path(name);
}

std::string PathToUtf8(const std::filesystem::path& path) {
  return path.string();
}

bool IsDevice(const std::string& path) {
  struct stat status;
  if (path.empty() || stat(path.c_str(), &status) != 0) return false;
  return S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode) ||
         S_ISSOCK(status.st_mode);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

DynamicLibrary::DynamicLibrary(const std::string& path) : handle_(nullptr), path_(path) {
  // A name without a folder would be looked up in the loader's search path: it is a path here.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    throw Exception(LoadError(path, reason != nullptr ? reason : "motivo desconhecido"));
  }
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr && !ExceptionInFlight()) dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name) const {
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) throw Exception(MissingSymbol(path_, name));
  return address;
}

std::string SharedLibraryFileName(const std::string& stem) {
  return stem + ".so";
}

std::string ExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) throw Exception("não foi possível obter a pasta do programa");
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

void* MapLow(void* hint, std::size_t total, int extra_flags) {
  void* base =
      mmap(hint, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (BelowLimit(base, total)) return base;
  munmap(base, total);
  return nullptr;
}

}  // namespace

void* AllocateLow(std::size_t size) {
  if (size > kLowLimit - kLowHeader) throw std::bad_alloc();
  const std::size_t total = size + kLowHeader;
#if defined(MAP_32BIT)
  // On x86-64 Linux the kernel places a MAP_32BIT mapping in the first 2 GiB.
  if (void* base = MapLow(nullptr, total, MAP_32BIT)) return FinishLowBlock(base, total);
#endif
  // Elsewhere, or when that range is full: ask for addresses below 2 GiB one by one. The kernel
  // takes a free hint as given and picks another place otherwise, which MapLow gives back.
  constexpr uintptr_t kStep = uintptr_t{16} << 20;
  for (uintptr_t hint = kStep; hint < kLowLimit && total <= kLowLimit - hint; hint += kStep) {
    if (void* base = MapLow(reinterpret_cast<void*>(hint), total, 0)) {
      return FinishLowBlock(base, total);
    }
  }
  throw std::bad_alloc();
}

void FreeLow(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* base = static_cast<char*>(pointer) - kLowHeader;
  munmap(base, *reinterpret_cast<std::size_t*>(base));
}

bool StderrIsTerminal() noexcept {
  return isatty(STDERR_FILENO) != 0;
}

bool StdoutIsTerminal() noexcept {
  return isatty(STDOUT_FILENO) != 0;
}

bool ReadSecretLine(const std::string& prompt, std::string& line) {
  line.clear();
  line.reserve(512);  // no copies of a shorter password left behind by a reallocation
  const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (terminal < 0) return false;
  termios saved{};
  if (tcgetattr(terminal, &saved) != 0) {
    close(terminal);
    return false;
  }
  if (write(terminal, prompt.data(), prompt.size()) < 0) {
    // The prompt is a courtesy; the line is read all the same.
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  tcsetattr(terminal, TCSAFLUSH, &quiet);
  char c = 0;
  while (read(terminal, &c, 1) == 1 && c != '\n') line.push_back(c);
  c = 0;
  tcsetattr(terminal, TCSAFLUSH, &saved);
  if (write(terminal, "\n", 1) < 0) {
    // as above
  }
  close(terminal);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int RunProcess(const std::vector<std::string>& argv, const std::string& input,
               const std::string& output, const std::string& errors) {
  if (argv.empty()) throw Exception("nenhum programa a executar");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw Exception("não foi possível executar '" + argv[0] + "': " + std::strerror(spawned));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::FILE* OpenTemporaryFile(const std::string& preferred_folder) {
  std::string folder = FirstEnvironmentValue({"TMPDIR"});
  if (folder.empty()) folder = preferred_folder;
  if (folder.empty()) folder = "/tmp";
  int fd = -1;
#if defined(O_TMPFILE)
  // A file without a name from the start: nothing is left in the folder even when the program
  // is killed at once.
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    // No unnamed files on this file system: a name, removed at once, with no signal between the
    // file's creation and its removal (one that ended the program there would leave the file
    // behind; signals sent meanwhile arrive after).
    std::string name = folder + (folder.back() == '/' ? "" : "/") + "krw-XXXXXX";
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    fd = mkstemp(name.data());
    const int create_error = errno;
    if (fd >= 0) unlink(name.c_str());
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) throw Exception(TemporaryFileError(folder, std::strerror(create_error)));
  }
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    throw Exception(TemporaryFileError(folder, std::strerror(error)));
  }
  return file;
}

#endif

bool SourceDateEpoch(long long& seconds) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == '\0') return false;
  // 9999-12-31 23:59:59 UTC: the last second a four-digit year writes.
  constexpr long long kLast = 253402300799LL;
  long long value = 0;
  bool valid = true;
  for (const char* p = epoch; *p != '\0' && valid; ++p) {
    valid = *p >= '0' && *p <= '9' && value <= kLast;
    if (valid) value = value * 10 + (*p - '0');
  }
  if (!valid || value > kLast) {
    // The value as typed, but only its printable ASCII, and not all of a long one.
    std::string shown;
    for (const char* p = epoch; *p != '\0' && shown.size() < 40; ++p) {
      shown.push_back(*p >= 0x20 && *p < 0x7F ? *p : '?');
    }
    throw Exception("SOURCE_DATE_EPOCH: '" + shown +
                    "' não é um número inteiro de segundos de 0 a 253402300799");
  }
  seconds = value;
  return true;
}

std::string EnvironmentLocale() {
  return FirstEnvironmentValue({"LC_ALL", "LC_MESSAGES", "LANG"});
}

double LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59, 0);
}

namespace {

// The files to remove when the program is interrupted, one slot per file being written (a
// print each, when the companies print in parallel). A slot's state is 0 free, 1 being filled,
// 2 armed; the handler reads only armed slots, whose path is complete before the state says so.
constexpr int kInterruptSlots = 64;
#if defined(_WIN32)
using PathChar = wchar_t;  // DeleteFileW's
#else
using PathChar = char;
#endif
struct InterruptSlot {
  std::atomic<int> state{0};
  PathChar path[4096];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");
InterruptSlot g_interrupt_slots[kInterruptSlots];
// CatchInterrupts: an interrupt sets the request flag instead of ending the program.
std::atomic<bool> g_catch_interrupts{false};
std::atomic<bool> g_interrupt_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets the flags");

void RemoveArmedFiles() noexcept {
  for (InterruptSlot& slot : g_interrupt_slots) {
    if (slot.state.load() != 2) continue;
#if defined(_WIN32)
    DeleteFileW(slot.path);
#else
    unlink(slot.path);
#endif
  }
}

// `path` into the slot's own form; false when it does not fit.
bool FillSlot(InterruptSlot& slot, const std::string& path) noexcept {
#if defined(_WIN32)
  const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                         slot.path, static_cast<int>(std::size(slot.path)) - 1);
  if (length <= 0) return false;
  slot.path[length] = L'\0';
#else
  if (path.size() >= sizeof slot.path) return false;
  std::memcpy(slot.path, path.c_str(), path.size() + 1);
#endif
  return true;
}

#if defined(_WIN32)

// Ctrl-C, Ctrl-Break, the console closed, logoff, shutdown (on a thread of its own): the files go
// (a file opened by OpenFile can be removed while open; it is gone once the process ends), then
// the next handler, the default one, ends the process.
BOOL WINAPI RemoveOnConsoleEvent(DWORD /*event*/) {
  if (g_catch_interrupts.load()) {
    g_interrupt_requested.store(true);
    return TRUE;
  }
  RemoveArmedFiles();
  return FALSE;
}

void InstallInterruptHandlers() {
  static const bool installed = SetConsoleCtrlHandler(RemoveOnConsoleEvent, TRUE) != 0;
  (void)installed;
}

#else

extern "C" void RemoveOnInterrupt(int signal_number) {
  if (g_catch_interrupts.load()) {
    if (signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP) {
      g_interrupt_requested.store(true);
      return;
    }
    if (signal_number == SIGPIPE) return;
  }
  RemoveArmedFiles();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void InstallInterruptHandlers() {
  static const bool installed = [] {
    // Every signal whose default ends the program: an interrupt, a closed terminal, a reader
    // that goes away (krw print | head), a timer or a user signal from a script. One the caller
    // ignores stays ignored (a background job of a script ignores SIGINT; with SIGPIPE ignored,
    // writes fail instead).
    const int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT, SIGUSR1,
                            SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
    for (const int signal_number : kSignals) {
      if (std::signal(signal_number, RemoveOnInterrupt) == SIG_IGN) {
        std::signal(signal_number, SIG_IGN);
      }
    }
    return true;
  }();
  (void)installed;
}

#endif

}  // namespace

int RemoveFileOnInterrupt(const std::string& path) noexcept {
  if (path.empty()) return -1;
  InstallInterruptHandlers();
  for (int i = 0; i < kInterruptSlots; ++i) {
    InterruptSlot& slot = g_interrupt_slots[i];
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    if (!FillSlot(slot, path)) {
      slot.state.store(0);
      return -1;
    }
    slot.state.store(2);
    return i;
  }
  return -1;
}

void KeepFileOnInterrupt(int handle) noexcept {
  if (handle >= 0 && handle < kInterruptSlots) g_interrupt_slots[handle].state.store(0);
}

void CatchInterrupts() noexcept {
  g_catch_interrupts.store(true);
  InstallInterruptHandlers();
}

bool InterruptRequested() noexcept {
  return g_interrupt_requested.load();
}

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
#if defined(_WIN32)
  // rand_s draws from the system's cryptographic generator (RtlGenRandom).
  for (std::size_t i = 0; i < count; ++i) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) throw Exception("sem números aleatórios do sistema");
    bytes[i] = static_cast<char>(value & 0xFF);
  }
#else
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Exception("sem números aleatórios do sistema (/dev/urandom)");
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = read(fd, bytes.data() + got, count - got);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      close(fd);
      throw Exception("sem números aleatórios do sistema (/dev/urandom)");
    }
    got += static_cast<std::size_t>(n);
  }
  close(fd);
#endif
  return bytes;
}

std::string MakePrivateFolder(const std::string& prefix) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) throw Exception("sem pasta temporária: " + error.message());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = prefix;
    for (const char byte : RandomBytes(12)) {
      name += kLetters[static_cast<unsigned char>(byte) % (sizeof kLetters - 1)];
    }
    const std::filesystem::path folder = base / PathFromUtf8(name);
#if defined(_WIN32)
    // The user's temporary folder is the user's own: a folder made in it inherits its access.
    if (CreateDirectoryW(folder.c_str(), nullptr) != 0) return PathToUtf8(folder);
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
#else
    if (mkdir(folder.c_str(), 0700) == 0) return PathToUtf8(folder);
    if (errno != EEXIST) break;
#endif
  }
  throw Exception("não foi possível criar uma pasta temporária em '" + PathToUtf8(base) + "'");
}

bool OpenInBrowser(const std::string& url) noexcept {
#if defined(_WIN32)
  const std::wstring wide = PathFromUtf8(url).wstring();
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr,
                                                 SW_SHOWNORMAL)) > 32;
#else
  std::string program = "xdg-open";
  std::string argument = url;
  char* args[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args, environ) != 0) return false;
  // xdg-open may stay as long as the browser it started: reaped on a thread of its own.
  try {
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  } catch (...) {
  }
  return true;
#endif
}

bool MakeListeningSocketExclusive(std::intptr_t socket) noexcept {
  int yes = 1;
#if defined(_WIN32)
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                    reinterpret_cast<const char*>(&yes), sizeof yes) == 0;
#else
  return setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0;
#endif
}

void HoldSocketLibrary() noexcept {
#if defined(_WIN32)
  // Started once and never ended: each libpq connection starts and ends the socket library
  // itself, and this reference keeps the last end of one from closing the sockets of another.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
#endif
}

unsigned UsableProcessors() noexcept {
  unsigned count = std::thread::hardware_concurrency();
#if defined(_WIN32)
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0) {
    unsigned bound = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++bound;
    if (bound > 0 && (count == 0 || bound < count)) count = bound;
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int bound = CPU_COUNT(&set);
    if (bound > 0 && (count == 0 || static_cast<unsigned>(bound) < count))
      count = static_cast<unsigned>(bound);
  }
#endif
  return count == 0 ? 1 : count;
}

std::vector<std::string> FontFolders() {
  std::vector<std::string> folders;
#if defined(_WIN32)
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != 0) {
    folders.push_back(Narrow(local, static_cast<int>(std::wcslen(local))) +
                      "\\Microsoft\\Windows\\Fonts");
  }
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    folders.push_back(Narrow(windows, static_cast<int>(length)) + "\\Fonts");
  }
#else
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    folders.push_back(std::string(home) + "/.local/share/fonts");
  }
  folders.push_back("/usr/local/share/fonts");
  folders.push_back("/usr/share/fonts");
#endif
  return folders;
}

std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(
      PathFromUtf8(folder), std::filesystem::directory_options::skip_permission_denied, error);
  for (const std::filesystem::recursive_directory_iterator end; !error && walk != end;
       walk.increment(error)) {
    std::error_code kind_error;
    if (walk->is_regular_file(kind_error)) files.push_back(PathToUtf8(walk->path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace krw::os
