#pragma once

// What the halves of the platform layer share (os.cpp; os_posix.cpp; os_windows.cpp and
// os_windows_console.cpp): the messages both give, the low-memory block's header, and the
// registry of files an interrupt removes, whose handler each system installs its own way.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace krw::os::internal {

// The block handed out by AllocateLow is preceded by a header holding the size of the whole
// mapping; 16 bytes keep the block aligned for any type.
constexpr std::size_t kLowHeader = 16;
constexpr uintptr_t kLowLimit = uintptr_t{1} << 31;

inline bool BelowLimit(const void* base, std::size_t total) {
  const auto address = reinterpret_cast<uintptr_t>(base);
  return address < kLowLimit && total <= kLowLimit - address;
}

inline void* FinishLowBlock(void* base, std::size_t total) {
  *static_cast<std::size_t*>(base) = total;
  return static_cast<char*>(base) + kLowHeader;
}

std::string LoadError(const std::string& path, const std::string& reason);
std::string MissingSymbol(const std::string& path, const char* name);
std::string TemporaryFileError(const std::string& folder, const std::string& reason);

// A library destroyed while the stack unwinds stays loaded: the exception in flight may be one it
// raised, whose type and destructor are its code, and the handler that catches it reads them
// (a Windows DLL unloaded there made krw.exe crash instead of printing the message).
bool ExceptionInFlight() noexcept;

// The first of these environment variables that is set and not empty, else empty.
std::string FirstEnvironmentValue(std::initializer_list<const char*> names);

// The interrupt registry (os.cpp) and the system's side of it (each half).
#if defined(_WIN32)
using PathChar = wchar_t;  // DeleteFileW's
#else
using PathChar = char;
#endif
constexpr std::size_t kInterruptPathCapacity = 4096;
// Whether CatchInterrupts is in force; then an interrupt only sets the flag RequestInterrupt sets.
bool CatchingInterrupts() noexcept;
void RequestInterrupt() noexcept;
// Removes every armed file; safe in a signal handler.
void RemoveArmedFiles() noexcept;
// Installs the handlers that call the three above, once (each half).
void InstallInterruptHandlers();
// `path` in the system's own form, ended by a zero, into `out`; false when it does not fit.
bool CopyInterruptPath(const std::string& path, PathChar (&out)[kInterruptPathCapacity]) noexcept;
// Removes a file by that form (unlink, DeleteFileW); safe in a signal handler.
void RemoveInterruptPath(const PathChar* path) noexcept;

// The local time of `now` (localtime_r, localtime_s).
std::tm LocalTime(std::time_t now) noexcept;
// Makes `folder` readable by this user alone; false, with `taken` set when the name exists.
bool MakeOwnFolder(const std::filesystem::path& folder, bool& taken);

#if defined(_WIN32)
// UTF-8 to UTF-16 and back, and the text of GetLastError(), for the Windows half.
std::wstring Widen(const std::string& text);
std::string Narrow(const wchar_t* text, int length);
std::string LastErrorText();
#endif

}  // namespace krw::os::internal
