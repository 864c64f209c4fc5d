#pragma once

// Where a print writes: a file that appears only when the print succeeds, or stdout, which gets
// nothing from a failed print.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace krw::app {

// Flushes stdout; raises when what was written to it did not all get there (a full disk).
void FlushStdout();

class PrintOutput {
 public:
  // A file the print reads: what it is ("o banco de dados") and its path.
  using Input = std::pair<std::string, std::string>;
  // What becomes of a link at `path`. kFollow: the file it leads to is replaced (a person's
  // `--output`). kRefuse: `path` is replaced only when it is absent or a regular file, never
  // through a link, and anything else is an error naming it (a --split file, whose name comes
  // from the database into a folder others may write to).
  enum class Links { kFollow, kRefuse };

  // `path` empty: stdout, through a temporary file copied out on Commit(), or written straight
  // when `stream_stdout` (for a writer that writes nothing until its end). An existing path that is
  // not a regular file (a device such as /dev/null, a pipe) is written directly. Otherwise the
  // print goes to a temporary file beside the file `path` names (through a symbolic link, the
  // link's target) that replaces it on Commit(). Raises when `path` is a folder or the same file as
  // one of `inputs`.
  explicit PrintOutput(std::string path, const std::vector<Input>& inputs = {},
                       bool stream_stdout = false, Links links = Links::kFollow);
  ~PrintOutput();
  PrintOutput(const PrintOutput&) = delete;
  PrintOutput& operator=(const PrintOutput&) = delete;

  // The file the print writes to (for writers that open files themselves).
  const std::string& WorkingPath() const { return working_path_; }
  // The working file opened for writing; owned by this object.
  std::FILE* Stream();
  // Closes the working file; raises when what was written did not all get there.
  void Close();
  // Closes the working file and puts it in place (or copies it to stdout). Raises on failure.
  void Commit();

 private:
  void CloseStream();
  // kRefuse: raises unless `path_` is absent or a regular file (a link is never followed).
  void CheckReplaceable() const;
  std::string path_;
  std::string target_;  // the file replaced on Commit()
  std::string working_path_;
  bool direct_ = false;
  bool to_stdout_ = false;
  bool stream_stdout_ = false;
  bool committed_ = false;
  bool refuse_links_ = false;
  bool unnamed_ = false;  // the working file has no name until Commit()
  std::FILE* stream_ = nullptr;
  int interrupt_ = -1;  // the handle of RemoveFileOnInterrupt
};

}  // namespace krw::app
