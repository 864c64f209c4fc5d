// The platform layer on Windows, its console side: the command line read wide, the console's
// text written wide (WriteConsoleW) and its escapes enabled, a password read without echo, the
// environment read wide.

#if defined(_WIN32)

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "krw/host/os.h"
#include "os_internal.h"

#include "windows_api.h"

namespace krw::os {
using namespace internal;

bool StderrIsTerminal() noexcept {
  return _isatty(_fileno(stderr)) != 0;
}

bool StdoutIsTerminal() noexcept {
  return _isatty(_fileno(stdout)) != 0;
}

namespace {

// The console input and its mode while the password prompt has the echo off, for the handler
// below; null when no prompt is up.
std::atomic<HANDLE> prompt_input{nullptr};
std::atomic<DWORD> prompt_mode{0};

// Ctrl-C, Ctrl-Break or the console closing at the prompt (on a thread of its own): the console
// gets its echo back, then the handlers installed before this one end the program as an
// interrupt does.
BOOL WINAPI RestorePromptMode(DWORD /*event*/) {
  if (const HANDLE input = prompt_input.load(); input != nullptr) {
    SetConsoleMode(input, prompt_mode.load());
  }
  return FALSE;
}

}  // namespace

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
  WriteText(stderr, prompt);
  std::fflush(stderr);
  prompt_mode.store(mode);
  prompt_input.store(input);
  SetConsoleCtrlHandler(RestorePromptMode, TRUE);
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
  SetConsoleCtrlHandler(RestorePromptMode, FALSE);
  prompt_input.store(nullptr);
  CloseHandle(input);
  WriteText(stderr, "\n");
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

bool g_stderr_escapes = false;

// The console behind a standard stream, or null when it goes to a file or a pipe.
HANDLE ConsoleOf(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  return handle;
}

}  // namespace

void PrepareStandardStreams() noexcept {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // What reaches the console as bytes (written by a library) is read as UTF-8; the program's own
  // text goes as wide text (WriteText).
  const UINT previous = GetConsoleOutputCP();
  if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    g_console_output_cp = previous;
    std::atexit(RestoreConsoleOutput);
  }
  // The progress line's "erase to the end of the line"; a console that refuses it (before
  // Windows 10) gets the line padded with blanks instead.
  if (const HANDLE console = ConsoleOf(stderr)) {
    DWORD mode = 0;
    GetConsoleMode(console, &mode);
    g_stderr_escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                       SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
}

bool IsConsole(std::FILE* stream) {
  return ConsoleOf(stream) != nullptr;
}

bool StderrTakesEscapes() noexcept {
  return g_stderr_escapes;
}

bool WriteText(std::FILE* stream, std::string_view text) {
  const HANDLE console = ConsoleOf(stream);
  if (console == nullptr) return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // Whatever the stream holds goes first, then the text as whole characters: the C library
  // writes a console a byte at a time, and a character cut in two shows as two wrong ones.
  if (std::fflush(stream) != 0) return false;
  const std::wstring wide = Widen(std::string(text));
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

std::string EnvironmentValue(const char* name) {
  const wchar_t* value = _wgetenv(Widen(name).c_str());
  return value == nullptr ? std::string() : Narrow(value, static_cast<int>(std::wcslen(value)));
}


}  // namespace krw::os

#endif  // _WIN32
