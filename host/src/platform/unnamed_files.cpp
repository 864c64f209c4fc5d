// Output files without a name until they are whole, and the processes that wrote temporary
// files: the platform's side of "a killed print leaves nothing".

#include <cerrno>
#include <cstdio>
#include <string>

#include "krw/host/os.h"

#if defined(_WIN32)
#include "windows_api.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace krw::os {

#if defined(_WIN32)

std::FILE* OpenUnnamedFile(const std::string&) {
  return nullptr;
}

bool NameUnnamedFile(std::FILE*, const std::string&) {
  errno = ENOSYS;
  return false;
}

long CurrentProcessId() noexcept {
  return static_cast<long>(GetCurrentProcessId());
}

bool ProcessIsGone(long pid) noexcept {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool ended = GetExitCodeProcess(process, &code) != 0 && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

#else

std::FILE* OpenUnnamedFile(const std::string& folder) {
#if defined(O_TMPFILE)
  // The mode a new file gets from fopen: 0666 less the umask.
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) close(fd);
  return file;
#else
  (void)folder;
  return nullptr;
#endif
}

bool NameUnnamedFile(std::FILE* file, const std::string& path) {
  // Through /proc: linkat with AT_EMPTY_PATH needs a privilege that following the descriptor's
  // link does not.
  const std::string self = "/proc/self/fd/" + std::to_string(fileno(file));
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

long CurrentProcessId() noexcept {
  return static_cast<long>(getpid());
}

bool ProcessIsGone(long pid) noexcept {
  return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

#endif

}  // namespace krw::os
