// The platform layer on Windows: the Win32 API, with UTF-8 at its edges (every name and text is
// handed to the wide calls, whatever the ANSI code page).

#if defined(_WIN32)

// rand_s, the system's cryptographic generator, is declared only when asked for.
#define _CRT_RAND_S

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <iterator>
#include <new>
#include <thread>

#include "krw/host/os.h"
#include "krw/platform.h"
#include "os_internal.h"
#include "text/ascii.h"

#include "windows_api.h"

namespace krw::os {
using namespace internal;

namespace internal {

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


}  // namespace internal

namespace {

// What the loader needs to know of a DLL's file: the machine it was built for and the DLLs it
// imports, read from its PE headers; machine 0 when the file is not a PE file.
struct PeFacts {
  uint16_t machine = 0;
  std::vector<std::string> imports;
};

PeFacts ReadPeFacts(const std::string& path) {
  PeFacts facts;
  std::FILE* file = _wfopen(Widen(path).c_str(), L"rb");
  if (file == nullptr) return facts;
  std::string bytes;
  char buffer[1 << 16];
  std::size_t n = 0;
  while (bytes.size() < (std::size_t{256} << 20) && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, n);
  }
  std::fclose(file);
  const auto read = [&](std::size_t at, std::size_t size) -> uint64_t {
    if (at > bytes.size() || size > bytes.size() - at) return 0;
    uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  if (bytes.compare(0, 2, "MZ") != 0) return facts;
  const std::size_t pe = static_cast<std::size_t>(read(0x3C, 4));
  if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return facts;
  facts.machine = static_cast<uint16_t>(read(pe + 4, 2));
  const std::size_t sections = static_cast<std::size_t>(read(pe + 6, 2));
  const std::size_t optional = pe + 24;
  const std::size_t optional_size = static_cast<std::size_t>(read(pe + 20, 2));
  const uint64_t magic = read(optional, 2);
  const std::size_t directories = optional + (magic == 0x20B ? 112 : 96);
  const uint64_t import_rva = read(directories + 8, 4);
  const auto offset_of = [&](uint64_t rva) -> std::size_t {
    for (std::size_t i = 0; i < sections; ++i) {
      const std::size_t header = optional + optional_size + i * 40;
      const uint64_t address = read(header + 12, 4);
      const uint64_t size = std::max(read(header + 8, 4), read(header + 16, 4));
      if (rva >= address && rva < address + size) {
        return static_cast<std::size_t>(read(header + 20, 4) + (rva - address));
      }
    }
    return bytes.size();
  };
  if (import_rva == 0) return facts;
  for (std::size_t entry = offset_of(import_rva); entry + 20 <= bytes.size(); entry += 20) {
    const uint64_t name_rva = read(entry + 12, 4);
    if (name_rva == 0) break;
    const std::size_t name = offset_of(name_rva);
    const std::size_t end = bytes.find('\0', name);
    if (end == std::string::npos || facts.imports.size() > 1000) break;
    facts.imports.push_back(bytes.substr(name, end - name));
  }
  return facts;
}

// The loader's failure to load `path` said as the person can act on it: a DLL of another
// architecture, a DLL it needs that is missing, instead of Windows' "Bad EXE format for %1."
// or "The specified module could not be found.".
std::string LoadFailure(const std::string& path, DWORD code) {
  std::error_code error;
  const bool exists = std::filesystem::exists(PathFromUtf8(path), error);
  if (code == ERROR_BAD_EXE_FORMAT && exists) {
    switch (ReadPeFacts(path).machine) {
      case 0:
        return "o arquivo não é uma DLL do Windows";
      case 0x014C:  // IMAGE_FILE_MACHINE_I386
        return "é uma DLL de 32 bits (x86), e o krw.exe é de 64 bits (x86-64)";
      case 0xAA64:  // IMAGE_FILE_MACHINE_ARM64
        return "é uma DLL para ARM64, e o krw.exe é de 64 bits (x86-64)";
      default:
        return "a DLL não é de 64 bits (x86-64), como o krw.exe";
    }
  }
  if (code == ERROR_MOD_NOT_FOUND && exists) {
    // A DLL it imports is not where the loader looks (the program's folder, the system's, PATH).
    for (const std::string& name : ReadPeFacts(path).imports) {
      const std::string lower = text::LowerAscii(name);
      if (lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) continue;
      const HMODULE found = LoadLibraryExW(Widen(name).c_str(), nullptr,
                                           LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
      if (found == nullptr) return "falta a DLL '" + name + "', de que ela depende";
      FreeLibrary(found);
    }
  }
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
    return "o arquivo está em uso por outro programa";
  }
  SetLastError(code);
  std::string text = LastErrorText();
  for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + 1)) {
    text.replace(at, 2, "'" + path + "'");
  }
  return text;
}

}  // namespace

DynamicLibrary::DynamicLibrary(const std::string& path) : handle_(nullptr), path_(path) {
  // A name without a folder would be looked up in the system's folders: it is a path here.
  const bool bare = path.find_first_of("/\\") == std::string::npos;
  handle_ = LoadLibraryW(Widen(bare ? ".\\" + path : path).c_str());
  if (handle_ == nullptr) throw Exception(LoadError(path, LoadFailure(path, GetLastError())));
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

std::string ProgramPath(const std::string& relative) {
  return PathToUtf8((PathFromUtf8(ExecutableDir()) / PathFromUtf8(relative)).lexically_normal());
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
  if (!wide_folder.empty() && wide_folder.back() != L'\\' && wide_folder.back() != L'/') {
    wide_folder += L'\\';
  }
  // Created already marked for deletion when its last handle closes, which the system does also
  // for a process ended from outside (Task Manager, TerminateProcess): no moment when the file
  // has a name that would stay.
  for (int attempt = 0;; ++attempt) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::wstring name = wide_folder + L"krw-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (const char byte : RandomBytes(6)) {
      name += static_cast<wchar_t>(kDigits[(static_cast<unsigned char>(byte) >> 4) & 15]);
      name += static_cast<wchar_t>(kDigits[static_cast<unsigned char>(byte) & 15]);
    }
    name += L".tmp";
    const HANDLE handle = CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS && attempt < 16) continue;
      throw Exception(TemporaryFileError(folder, LastErrorText()));
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
      CloseHandle(handle);
      throw Exception(TemporaryFileError(folder, std::strerror(EMFILE)));
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) {
      const int error = errno;
      _close(fd);
      throw Exception(TemporaryFileError(folder, std::strerror(error)));
    }
    return file;
  }
}

namespace {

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

bool SeekFile(std::FILE* file, uint64_t offset) noexcept {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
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

bool InUseByAnotherProgram(const std::string& path) {
  const HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  const DWORD code = GetLastError();
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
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


namespace internal {

std::tm LocalTime(std::time_t now) noexcept {
  std::tm local{};
  localtime_s(&local, &now);
  return local;
}

bool CopyInterruptPath(const std::string& path, PathChar (&out)[kInterruptPathCapacity]) noexcept {
  const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                         out, static_cast<int>(std::size(out)) - 1);
  if (length <= 0) return false;
  out[length] = L'\0';
  return true;
}

void RemoveInterruptPath(const PathChar* path) noexcept {
  DeleteFileW(path);
}

namespace {

// Ctrl-C, Ctrl-Break, the console closed, logoff, shutdown (on a thread of its own): the files go
// (a file opened by OpenFile can be removed while open; it is gone once the process ends), then
// the next handler, the default one, ends the process.
BOOL WINAPI RemoveOnConsoleEvent(DWORD /*event*/) {
  if (CatchingInterrupts()) {
    RequestInterrupt();
    return TRUE;
  }
  RemoveArmedFiles();
  return FALSE;
}

}  // namespace

void InstallInterruptHandlers() {
  static const bool installed = SetConsoleCtrlHandler(RemoveOnConsoleEvent, TRUE) != 0;
  (void)installed;
}

bool MakeOwnFolder(const std::filesystem::path& folder, bool& taken) {
  // The user's temporary folder is the user's own: a folder made in it inherits its access.
  if (CreateDirectoryW(folder.c_str(), nullptr) != 0) return true;
  taken = GetLastError() == ERROR_ALREADY_EXISTS;
  return false;
}

}  // namespace internal

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // rand_s draws from the system's cryptographic generator (RtlGenRandom).
  for (std::size_t i = 0; i < count; ++i) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) throw Exception("sem números aleatórios do sistema");
    bytes[i] = static_cast<char>(value & 0xFF);
  }
  return bytes;
}

bool OpenInBrowser(const std::string& url) noexcept {
  const std::wstring wide = PathFromUtf8(url).wstring();
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr,
                                                 SW_SHOWNORMAL)) > 32;
}

bool MakeListeningSocketExclusive(std::intptr_t socket) noexcept {
  int yes = 1;
  return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                    reinterpret_cast<const char*>(&yes), sizeof yes) == 0;
}

void HoldSocketLibrary() noexcept {
  // Started once and never ended: each libpq connection starts and ends the socket library
  // itself, and this reference keeps the last end of one from closing the sockets of another.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

unsigned UsableProcessors() noexcept {
  unsigned count = std::thread::hardware_concurrency();
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0) {
    unsigned bound = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++bound;
    if (bound > 0 && (count == 0 || bound < count)) count = bound;
  }
  return count == 0 ? 1 : count;
}

std::vector<std::string> FontFolders() {
  std::vector<std::string> folders;
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != 0) {
    folders.push_back(Narrow(local, static_cast<int>(std::wcslen(local))) +
                      "\\Microsoft\\Windows\\Fonts");
  }
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    folders.push_back(Narrow(windows, static_cast<int>(length)) + "\\Fonts");
  }
  return folders;
}

}  // namespace krw::os

#endif  // _WIN32
