// The platform layer on POSIX systems (Linux first): dlopen, mmap, termios, posix_spawn and
// signals.

#if !defined(_WIN32)

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <new>
#include <thread>

#include "krw/host/os.h"
#include "krw/platform.h"
#include "os_internal.h"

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

namespace krw::os {
using namespace internal;

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareStandardStreams() noexcept {}

bool WriteText(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

bool IsConsole(std::FILE*) {
  return false;
}

bool StderrTakesEscapes() noexcept {
  return true;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool SeekFile(std::FILE* file, uint64_t offset) noexcept {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool InUseByAnotherProgram(const std::string&) {
  return false;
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

std::string ProgramPath(const std::string& relative) {
  return ExecutableDir() + "/" + relative;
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

namespace {

// The signal that stopped the password prompt, 0 while none has.
volatile std::sig_atomic_t secret_interrupted = 0;

extern "C" void StopSecretLine(int signal_number) {
  secret_interrupted = signal_number;
}

}  // namespace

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
  // While the echo is off, a signal that ends the program (Ctrl-C, a closed terminal, a kill)
  // only stops the read: the terminal gets its mode back first, and then the signal goes to the
  // handler the program had, which ends it as an interrupt always does.
  constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction previous[std::size(kStops)] = {};
  struct sigaction stop = {};
  stop.sa_handler = StopSecretLine;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no SA_RESTART: the read returns at the signal
  secret_interrupted = 0;
  for (std::size_t i = 0; i < std::size(kStops); ++i) {
    sigaction(kStops[i], nullptr, &previous[i]);
    if (previous[i].sa_handler != SIG_IGN) sigaction(kStops[i], &stop, nullptr);
  }
  if (write(terminal, prompt.data(), prompt.size()) < 0) {
    // The prompt is a courtesy; the line is read all the same.
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  tcsetattr(terminal, TCSAFLUSH, &quiet);
  char c = 0;
  while (secret_interrupted == 0 && read(terminal, &c, 1) == 1 && c != '\n') line.push_back(c);
  c = 0;
  tcsetattr(terminal, TCSAFLUSH, &saved);
  if (write(terminal, "\n", 1) < 0) {
    // as above
  }
  close(terminal);
  for (std::size_t i = 0; i < std::size(kStops); ++i) sigaction(kStops[i], &previous[i], nullptr);
  if (const int signal_number = secret_interrupted; signal_number != 0) {
    volatile char* typed = line.data();
    for (std::size_t i = 0; i < line.size(); ++i) typed[i] = 0;
    line.clear();
    std::raise(signal_number);
    return false;  // a handler that let the program go on: no password was given
  }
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


namespace internal {

std::tm LocalTime(std::time_t now) noexcept {
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

bool CopyInterruptPath(const std::string& path, PathChar (&out)[kInterruptPathCapacity]) noexcept {
  if (path.size() >= sizeof out) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

void RemoveInterruptPath(const PathChar* path) noexcept {
  unlink(path);
}

namespace {

extern "C" void RemoveOnInterrupt(int signal_number) {
  if (CatchingInterrupts()) {
    if (signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP) {
      RequestInterrupt();
      return;
    }
    if (signal_number == SIGPIPE) return;
  }
  RemoveArmedFiles();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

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


bool MakeOwnFolder(const std::filesystem::path& folder, bool& taken) {
  if (mkdir(folder.c_str(), 0700) == 0) return true;
  taken = errno == EEXIST;
  return false;
}

}  // namespace internal

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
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
  return bytes;
}

bool OpenInBrowser(const std::string& url) noexcept {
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
}

bool MakeListeningSocketExclusive(std::intptr_t socket) noexcept {
  int yes = 1;
  return setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0;
}

void HoldSocketLibrary() noexcept {}

unsigned UsableProcessors() noexcept {
  unsigned count = std::thread::hardware_concurrency();
  // The processors of the machine, fewer where an affinity mask (taskset, a container's CPU
  // set) leaves the process fewer of them.
#if defined(__linux__)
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
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    folders.push_back(std::string(home) + "/.local/share/fonts");
  }
  folders.push_back("/usr/local/share/fonts");
  folders.push_back("/usr/share/fonts");
  return folders;
}

}  // namespace krw::os

#endif  // !_WIN32
