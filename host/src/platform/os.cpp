// The host's only platform calls. The Windows branch uses the Win32 API; the other branch POSIX
// and Linux calls.

#include "krw/host/os.h"

#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include "krw/platform.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <stdio.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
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

std::FILE* OpenTemporaryFile(const std::string& preferred_folder) {
  std::string folder = FirstEnvironmentValue({"TMP", "TEMP"});
  if (folder.empty()) folder = preferred_folder;
  if (folder.empty()) {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    folder = Narrow(buffer, static_cast<int>(length));
  }
  wchar_t name[MAX_PATH];
  if (GetTempFileNameW(Widen(folder).c_str(), L"krw", 0, name) == 0) {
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

#else  // POSIX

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
  if (handle_ != nullptr) dlclose(handle_);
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

std::FILE* OpenTemporaryFile(const std::string& preferred_folder) {
  std::string folder = FirstEnvironmentValue({"TMPDIR"});
  if (folder.empty()) folder = preferred_folder;
  if (folder.empty()) folder = "/tmp";
  int fd = -1;
#if defined(O_TMPFILE)
  // A file that never has a name: a signal that ends the program between the file's making and
  // its removal leaves nothing in the folder. Where the file system lacks it, a named file
  // removed at once.
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    std::string name = folder + (folder.back() == '/' ? "" : "/") + "krw-XXXXXX";
    fd = mkstemp(name.data());
    if (fd < 0) throw Exception(TemporaryFileError(folder, std::strerror(errno)));
    unlink(name.c_str());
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

bool SourceDateEpoch(long long& seconds) noexcept {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == '\0') return false;
  long long value = 0;
  for (const char* p = epoch; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > (LLONG_MAX - 9) / 10) return false;
    value = value * 10 + (*p - '0');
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

// The file to remove when the program is interrupted; written only outside a signal handler.
char g_interrupt_path[4096];
volatile std::sig_atomic_t g_interrupt_armed = 0;

extern "C" void RemoveOnInterrupt(int signal_number) {
  if (g_interrupt_armed != 0) {
#if defined(_WIN32)
    _unlink(g_interrupt_path);
#else
    unlink(g_interrupt_path);
#endif
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void RemoveFileOnInterrupt(const std::string& path) noexcept {
  g_interrupt_armed = 0;
  if (path.empty() || path.size() >= sizeof g_interrupt_path) return;
  std::memcpy(g_interrupt_path, path.c_str(), path.size() + 1);
  static const bool installed = [] {
  // Every signal whose default ends the program: an interrupt, a closed terminal, a reader
  // that goes away (krw print | head), a timer or a user signal from a script. One the caller
  // ignores stays ignored (a background job of a script ignores SIGINT; with SIGPIPE ignored,
  // writes fail instead).
#if defined(_WIN32)
    const int kSignals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
    const int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT, SIGUSR1,
                            SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
#endif
    for (const int signal_number : kSignals) {
      if (std::signal(signal_number, RemoveOnInterrupt) == SIG_IGN) {
        std::signal(signal_number, SIG_IGN);
      }
    }
    return true;
  }();
  (void)installed;
  g_interrupt_armed = 1;
}

}  // namespace krw::os
