// The platform layer's part that is the same on every system: the environment's settings, the
// registry of files an interrupt removes, the wildcards of file arguments, and the file walks of
// the path library. The system calls themselves are in os_posix.cpp, and in os_windows.cpp and
// os_windows_console.cpp (the console and the command line).

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "krw/host/os.h"
#include "krw/platform.h"
#include "os_internal.h"
#include "text/utf8.h"

namespace krw::os {
namespace internal {

std::string LoadError(const std::string& path, const std::string& reason) {
  return "não foi possível carregar a biblioteca '" + path + "': " + reason;
}

std::string MissingSymbol(const std::string& path, const char* name) {
  return "a biblioteca '" + path + "' não exporta '" + name + "'";
}

std::string TemporaryFileError(const std::string& folder, const std::string& reason) {
  return "não foi possível criar um arquivo temporário em '" + folder + "': " + reason;
}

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

namespace {

// The files to remove when the program is interrupted, one slot per file being written (a
// print each, when the companies print in parallel). A slot's state is 0 free, 1 being filled,
// 2 armed; the handler reads only armed slots, whose path is complete before the state says so.
constexpr int kInterruptSlots = 64;
struct InterruptSlot {
  std::atomic<int> state{0};
  PathChar path[kInterruptPathCapacity];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");
InterruptSlot g_interrupt_slots[kInterruptSlots];
// CatchInterrupts: an interrupt sets the request flag instead of ending the program.
std::atomic<bool> g_catch_interrupts{false};
std::atomic<bool> g_interrupt_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets the flags");

}  // namespace

bool CatchingInterrupts() noexcept {
  return g_catch_interrupts.load();
}

void RequestInterrupt() noexcept {
  g_interrupt_requested.store(true);
}

void RemoveArmedFiles() noexcept {
  for (InterruptSlot& slot : g_interrupt_slots) {
    if (slot.state.load() == 2) RemoveInterruptPath(slot.path);
  }
}

}  // namespace internal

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
  return internal::FirstEnvironmentValue({"LC_ALL", "LC_MESSAGES", "LANG"});
}

double LocalNow() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = internal::LocalTime(now);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59, 0);
}

int RemoveFileOnInterrupt(const std::string& path) noexcept {
  if (path.empty()) return -1;
  internal::InstallInterruptHandlers();
  for (int i = 0; i < internal::kInterruptSlots; ++i) {
    internal::InterruptSlot& slot = internal::g_interrupt_slots[i];
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    if (!internal::CopyInterruptPath(path, slot.path)) {
      slot.state.store(0);
      return -1;
    }
    slot.state.store(2);
    return i;
  }
  return -1;
}

void KeepFileOnInterrupt(int handle) noexcept {
  if (handle >= 0 && handle < internal::kInterruptSlots) {
    internal::g_interrupt_slots[handle].state.store(0);
  }
}

void CatchInterrupts() noexcept {
  internal::g_catch_interrupts.store(true);
  internal::InstallInterruptHandlers();
}

bool InterruptRequested() noexcept {
  return internal::g_interrupt_requested.load();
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
    bool taken = false;
    if (internal::MakeOwnFolder(folder, taken)) return PathToUtf8(folder);
    if (!taken) break;
  }
  throw Exception("não foi possível criar uma pasta temporária em '" + PathToUtf8(base) + "'");
}

namespace {

// A name in the form the wildcard rule compares: ASCII and the Latin-1 letters (the accented
// letters of Portuguese, two bytes in UTF-8 from C3 80) in lower case, as Windows' names match
// whatever their case.
std::string FoldCase(std::string_view name) {
  std::string folded(name);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(folded[i]);
    if (byte >= 'A' && byte <= 'Z') {
      folded[i] = static_cast<char>(byte + 32);
    } else if (byte == 0xC3 && i + 1 < folded.size()) {
      const auto next = static_cast<unsigned char>(folded[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) folded[i + 1] = static_cast<char>(next + 32);
      ++i;
    }
  }
  return folded;
}

// The bytes of the character that starts at `i` (a UTF-8 lead and its continuation bytes).
std::size_t CharacterEnd(std::string_view text, std::size_t i) {
  ++i;
  while (i < text.size() && text::IsUtf8Continuation(text[i])) ++i;
  return i;
}

// "*" any run of characters (none too), "?" exactly one character; both already folded.
bool WildcardMatches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n = CharacterEnd(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star;
      n = resume = CharacterEnd(name, resume);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

[[maybe_unused]] bool HasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// Where the last component begins: after the last separator ("/"; on Windows also "\" and a
// drive's "C:").
std::size_t NameStart(const std::string& pattern) {
#if defined(_WIN32)
  const std::size_t separator = pattern.find_last_of("/\\");
  if (separator == std::string::npos && pattern.size() >= 2 && pattern[1] == ':') return 2;
#else
  const std::size_t separator = pattern.rfind('/');
#endif
  return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace

std::vector<std::string> FilesMatching(const std::string& pattern) {
  const std::size_t start = NameStart(pattern);
  const std::string folder = pattern.substr(0, start);
  const std::string wanted = FoldCase(pattern.substr(start));
  // "x.*" also matches "x", as "*.*" matches every name at Windows' prompt.
  const bool dot_star = wanted.size() >= 2 && wanted.compare(wanted.size() - 2, 2, ".*") == 0;
  const std::string_view bare(wanted.data(), dot_star ? wanted.size() - 2 : wanted.size());
  std::vector<std::pair<std::string, std::string>> found;  // the folded name, the name
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.empty() ? std::filesystem::path(".")
                                                             : PathFromUtf8(folder),
                                              error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::error_code kind_error;
    if (!entries->is_regular_file(kind_error)) continue;
    const std::string name = PathToUtf8(entries->path().filename());
    const std::string folded = FoldCase(name);
    if (WildcardMatches(wanted, folded) || (dot_star && WildcardMatches(bare, folded))) {
      found.emplace_back(folded, name);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> files;
  for (const auto& [folded, name] : found) files.push_back(folder + name);
  return files;
}

std::vector<std::string> ExpandFileWildcards(const std::vector<std::string>& arguments) {
#if defined(_WIN32)
  std::vector<std::string> expanded;
  for (const std::string& argument : arguments) {
    if (!HasWildcards(argument.substr(NameStart(argument)))) {
      expanded.push_back(argument);
      continue;
    }
    const std::vector<std::string> files = FilesMatching(argument);
    if (files.empty()) throw Exception("nenhum arquivo corresponde a '" + argument + "'");
    expanded.insert(expanded.end(), files.begin(), files.end());
  }
  return expanded;
#else
  return arguments;
#endif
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
