#include "output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include "krw/host/os.h"
#include "krw/host/printable.h"
#include "krw/host/write_error.h"
#include "krw/platform.h"

namespace krw::app {
namespace fs = std::filesystem;

namespace {

// ".krw-PID-XXXXXXXX": the process that writes it, so that a later print can tell a file left
// by a killed one from one still being written.
std::string UniqueSuffix() {
  std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix = ".krw-" + std::to_string(os::CurrentProcessId()) + "-";
  for (int i = 0; i < 8; ++i) suffix.push_back(kDigits[random() % 16]);
  return suffix;
}

// The temporary files that prints killed outright (SIGKILL, a power cut) left in `folder` where
// the file system had no unnamed files: a name ending in ".krw-PID-XXXXXXXX" whose process is
// gone. A file of a print that still runs, or of a process this one cannot see, stays.
void RemoveStaleTemporaries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder,
                                 fs::directory_options::skip_permission_denied, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = os::PathToUtf8(entries->path().filename());
    const std::size_t mark = name.rfind(".krw-");
    if (mark == std::string::npos || mark == 0) continue;
    const std::string rest = name.substr(mark + 5);
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || dash > 10 || rest.size() != dash + 9) continue;
    long pid = 0;
    bool valid = true;
    for (std::size_t i = 0; i < dash && valid; ++i) {
      valid = rest[i] >= '0' && rest[i] <= '9';
      pid = pid * 10 + (rest[i] - '0');
    }
    for (std::size_t i = dash + 1; i < rest.size() && valid; ++i) {
      valid = (rest[i] >= '0' && rest[i] <= '9') || (rest[i] >= 'a' && rest[i] <= 'f');
    }
    std::error_code ignored;
    if (valid && fs::is_regular_file(entries->symlink_status(ignored)) && os::ProcessIsGone(pid)) {
      fs::remove(entries->path(), ignored);
    }
  }
}

[[noreturn]] void RaiseIo(const std::string& what, const std::string& path) {
  throw Exception(what + " '" + path + "': " + std::strerror(errno));
}

}  // namespace

void FlushStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    text::ThrowWriteError("stdout", errno);
}

PrintOutput::PrintOutput(std::string path, const std::vector<Input>& inputs, bool stream_stdout,
                         Links links)
    : path_(std::move(path)), target_(path_), refuse_links_(links == Links::kRefuse) {
  std::error_code error;
  for (const auto& [what, input] : inputs) {
    if (!path_.empty() && !input.empty() &&
        fs::equivalent(os::PathFromUtf8(path_), os::PathFromUtf8(input), error)) {
      throw Exception("a saída '" + path_ + "' é o mesmo arquivo que " + what + " '" + input + "'");
    }
  }
  // A Windows console takes text whole, through os::WriteText: the print goes through a file.
  if (path_.empty() && stream_stdout && !os::IsConsole(stdout)) {
    stream_stdout_ = true;
    return;
  }
  if (refuse_links_ && !path_.empty()) {
    // The working file is made beside the target, in its folder, under a name no one else has
    // ("x" below also refuses a link planted at that name), and renamed over the target itself.
    CheckReplaceable();
    working_path_ = path_ + UniqueSuffix();
  } else if (path_.empty()) {
    to_stdout_ = true;
    working_path_ = os::PathToUtf8(fs::temp_directory_path(error) / ("krw-print" + UniqueSuffix()));
  } else if (os::IsDevice(path_) || (fs::exists(os::PathFromUtf8(path_), error) &&
                                     !fs::is_regular_file(os::PathFromUtf8(path_), error))) {
    // A device (/dev/null, NUL on Windows, which the path library does not see) is written
    // directly.
    if (fs::is_directory(os::PathFromUtf8(path_), error))
      throw Exception("a saída '" + path_ + "' é uma pasta");
    direct_ = true;
    working_path_ = path_;
  } else {
    // The print replaces the file a link points to, never the link (/dev/stdout on a file is
    // one); a link that leads to no file (dangling, or a loop) is refused rather than replaced.
    if (fs::is_symlink(fs::symlink_status(os::PathFromUtf8(path_), error))) {
      const fs::path resolved = fs::canonical(os::PathFromUtf8(path_), error);
      if (error) {
        throw Exception("a saída '" + path_ + "' é um link simbólico que não leva a um arquivo");
      }
      target_ = os::PathToUtf8(resolved);
    }
    working_path_ = target_ + UniqueSuffix();
  }
  if (!direct_ && !to_stdout_) {
    interrupt_ = os::RemoveFileOnInterrupt(working_path_);
    RemoveStaleTemporaries(os::PathFromUtf8(target_).parent_path());
  }
}

PrintOutput::~PrintOutput() {
  if (stream_stdout_) return;
  os::KeepFileOnInterrupt(interrupt_);
  CloseStream();
  if (!committed_ && !direct_ && !to_stdout_) {
    std::error_code ignored;
    fs::remove(os::PathFromUtf8(working_path_), ignored);
  }
}

std::FILE* PrintOutput::Stream() {
  if (stream_stdout_) return stdout;
  if (stream_ == nullptr && to_stdout_) {
    stream_ = os::OpenTemporaryFile("");
  } else if (stream_ == nullptr && !direct_) {
    // Unnamed in the target's folder where the system allows it (named at the end, so a print
    // killed outright leaves nothing); else under the temporary name.
    const fs::path folder = os::PathFromUtf8(working_path_).parent_path();
    stream_ = os::OpenUnnamedFile(folder.empty() ? "." : os::PathToUtf8(folder));
    unnamed_ = stream_ != nullptr;
  }
  if (stream_ == nullptr) {
    // "x": never overwrite a file that appeared under the temporary name.
    stream_ = os::OpenFile(working_path_, direct_ ? "wb" : "wbx");
    // The message names the file the user asked for, not its temporary name.
    if (stream_ == nullptr)
      RaiseIo("não foi possível criar a saída", path_.empty() ? working_path_ : path_);
  }
  return stream_;
}

void PrintOutput::CheckReplaceable() const {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(os::PathFromUtf8(path_), error);
  if (error || status.type() == fs::file_type::not_found || fs::is_regular_file(status)) return;
  if (fs::is_symlink(status)) {
    throw Exception("a saída '" + path_ + "' é um link simbólico: não é gravada através dele");
  }
  if (fs::is_directory(status)) throw Exception("a saída '" + path_ + "' é uma pasta");
  throw Exception("a saída '" + path_ + "' não é um arquivo comum");
}

void PrintOutput::CloseStream() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
}

void PrintOutput::Close() {
  if (stream_ == nullptr) return;
  const bool failed = std::fflush(stream_) != 0 || std::ferror(stream_) != 0;
  const int saved = errno;
  CloseStream();
  errno = saved;
  if (failed) text::ThrowWriteError(path_.empty() ? "stdout" : path_, errno);
}

void PrintOutput::Commit() {
  if (stream_stdout_) {
    FlushStdout();
    committed_ = true;
    return;
  }
  if (!to_stdout_ && !unnamed_) Close();
  if (direct_) {
    committed_ = true;
    return;
  }
  if (to_stdout_) {
    std::FILE* in = Stream();
    if (std::fflush(in) != 0 || std::ferror(in) != 0) text::ThrowWriteError("stdout", errno);
    if (std::fseek(in, 0, SEEK_SET) != 0) {
      RaiseIo("não foi possível ler a saída temporária", "stdout");
    }
    char buffer[1 << 16];
    std::size_t n;
    bool failed = false;
    // Whole characters at a time (a console is written as wide text): a UTF-8 sequence cut at
    // the buffer's end waits for the rest.
    std::string pending;
    while (!failed && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
      pending.append(buffer, n);
      const std::size_t cut = text::Utf8WholeLength(pending);
      failed = !os::WriteText(stdout, std::string_view(pending.data(), cut));
      pending.erase(0, cut);
    }
    failed = failed || (!pending.empty() && !os::WriteText(stdout, pending));
    failed = failed || std::ferror(in) != 0;
    CloseStream();  // the temporary file goes with it
    if (failed || std::fflush(stdout) != 0) text::ThrowWriteError("stdout", errno);
    return;
  }
  if (unnamed_ && stream_ != nullptr) {
    // Whole: it gets its temporary name, then the target's.
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
      const int saved = errno;
      CloseStream();
      errno = saved;
      text::ThrowWriteError(path_, errno);
    }
    // A target that is not there yet gets the file's name at once: no moment when a kill
    // would leave the temporary name behind. One that is there is replaced through it.
    std::error_code absent;
    if (fs::symlink_status(os::PathFromUtf8(target_), absent).type() == fs::file_type::not_found &&
        os::NameUnnamedFile(stream_, target_)) {
      Close();
      committed_ = true;
      return;
    }
    if (!os::NameUnnamedFile(stream_, working_path_)) {
      RaiseIo("não foi possível gravar a saída", path_);
    }
  }
  Close();
  if (refuse_links_) CheckReplaceable();  // what may have appeared there while it printed
  std::error_code error;
  // The file replaced keeps its permissions: a statement kept private stays private.
  const fs::file_status replaced = refuse_links_
                                       ? fs::symlink_status(os::PathFromUtf8(target_), error)
                                       : fs::status(os::PathFromUtf8(target_), error);
  if (!error && fs::is_regular_file(replaced)) {
    fs::permissions(os::PathFromUtf8(working_path_), replaced.permissions(), error);
  }
  fs::rename(os::PathFromUtf8(working_path_), os::PathFromUtf8(target_), error);
  if (error) {
    throw Exception("não foi possível gravar a saída '" + path_ + "': " +
                    (os::InUseByAnotherProgram(target_) ? "o arquivo está em uso por outro programa"
                                                        : error.message()));
  }
  committed_ = true;
}

}  // namespace krw::app
