#include "output.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw::app {
namespace fs = std::filesystem;

namespace {

std::string UniqueSuffix() {
  std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix = ".krw-";
  for (int i = 0; i < 12; ++i) suffix.push_back(kDigits[random() % 16]);
  return suffix;
}

[[noreturn]] void RaiseIo(const std::string& what, const std::string& path) {
  throw Exception(what + " '" + path + "': " + std::strerror(errno));
}

}  // namespace

void FlushStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    RaiseIo("erro ao gravar a saída", "stdout");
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
  if (path_.empty() && stream_stdout) {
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
  if (!direct_) interrupt_ = os::RemoveFileOnInterrupt(working_path_);
}

PrintOutput::~PrintOutput() {
  if (stream_stdout_) return;
  os::KeepFileOnInterrupt(interrupt_);
  CloseStream();
  if (!committed_ && !direct_) {
    std::error_code ignored;
    fs::remove(os::PathFromUtf8(working_path_), ignored);
  }
}

std::FILE* PrintOutput::Stream() {
  if (stream_stdout_) return stdout;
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
  if (failed) RaiseIo("erro ao gravar a saída", path_.empty() ? "stdout" : path_);
}

void PrintOutput::Commit() {
  if (stream_stdout_) {
    FlushStdout();
    committed_ = true;
    return;
  }
  Close();
  if (direct_) {
    committed_ = true;
    return;
  }
  if (to_stdout_) {
    std::FILE* in = os::OpenFile(working_path_, "rb");
    if (in == nullptr) RaiseIo("não foi possível ler a saída temporária", working_path_);
    char buffer[1 << 16];
    std::size_t n;
    bool failed = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
      if (std::fwrite(buffer, 1, n, stdout) != n) {
        failed = true;
        break;
      }
    }
    std::fclose(in);
    if (failed || std::fflush(stdout) != 0) RaiseIo("erro ao gravar a saída", "stdout");
    return;  // the destructor removes the temporary file
  }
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
    throw Exception("não foi possível gravar a saída '" + path_ + "': " + error.message());
  }
  committed_ = true;
}

}  // namespace krw::app
