#pragma once

// A streaming reader of EFD-Contribuições files: one record a line, `|REG|field|...|`. The file
// is read in blocks, twice: a first pass checks the file's form (text lines of `|...|`, the 9999
// and 9900 counts) and tells its encoding; the second hands the records to the caller one at a
// time. Memory does not grow with the file. A file that cannot be read twice (a pipe, a FIFO,
// /dev/stdin, a process substitution) is read once, by ImportInputs, into a private temporary
// file that both passes read.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace krw::import {

// The files of one import as the reader reads them. A regular file is read where it is; any
// other (a pipe, a FIFO, a terminal, a socket) is read here, once and to its end, into a private
// temporary file that is never left behind, so that both of the reader's passes see the same
// bytes. A FIFO without a writer waits for one, as `cat` does; Ctrl-C ends the wait (nothing has
// been opened yet but the temporary file, which has no name). The copy stops at the first NUL
// byte: no text has one, and the reader refuses the file at that line (so /dev/zero ends).
class ImportInputs {
 public:
  // Reads every file that is not a regular file or a folder. Raises Exception naming the file
  // when it cannot be opened or read, or the temporary file written.
  explicit ImportInputs(const std::vector<std::string>& files);
  ~ImportInputs();
  ImportInputs(const ImportInputs&) = delete;
  ImportInputs& operator=(const ImportInputs&) = delete;
  // The copy of file `index`, or null when the reader opens the file itself.
  std::FILE* Spooled(std::size_t index) const { return spooled_[index]; }

 private:
  std::vector<std::FILE*> spooled_;
};

class EfdReader {
 public:
  // `path` is opened; `shown` is the name messages give the file (as the user typed it). Raises
  // Exception when the file cannot be read. With `spooled` (ImportInputs's copy of the file) the
  // reader reads that instead, and does not close it.
  EfdReader(const std::string& path, std::string shown, std::FILE* spooled = nullptr);
  ~EfdReader();
  EfdReader(const EfdReader&) = delete;
  EfdReader& operator=(const EfdReader&) = delete;

  // The first pass. Raises Exception naming the file (and the line, where there is one) for an
  // empty or binary file, a missing 9999 line (a truncated file), a line before the 9999 that is
  // not `|...|`, a 9900 or 9999 line of the wrong field count, and counts that do not match.
  // Afterwards the file's encoding is known and the reader stands before its first line.
  void Scan();

  // Reads the first line alone, as the 0000 record (Reg, Field and Decode then read it; the
  // encoding is that line's). Raises Exception for an empty or binary file and for a first line
  // that is not a `|0000|...|` record: the file is no return. Scan starts again from the top.
  void Header();

  // Moves to the next record up to and including the 9999 line; false after it. REQUIRES: Scan.
  bool Next();
  std::size_t Line() const { return line_; }
  // The lines up to and including the 9999 (known after Scan).
  std::size_t Lines() const { return lines_; }
  std::string_view Reg() const { return fields_[0]; }
  // The fields of the current record, REG first, as written (not decoded).
  std::size_t FieldCount() const { return fields_.size(); }
  // Field `number` as the layout counts it: 1 is REG.
  std::string_view Field(std::size_t number) const { return fields_[number - 1]; }
  bool Utf8() const { return utf8_; }
  // Appends the text of a field, as UTF-8, to `out` (ISO-8859-1 unless the file is UTF-8).
  void Decode(std::string_view raw, std::string& out) const;
  const std::string& Shown() const { return shown_; }

  // "jan.txt, linha 812, F200 campo VL_TOT_REC: " + message, for the current line.
  [[noreturn]] void FailField(const char* field, const std::string& message) const;
  // "jan.txt, linha 812, F200: " + message.
  [[noreturn]] void FailRecord(const std::string& message) const;
  [[noreturn]] void FailLine(std::size_t line, const std::string& message) const;

 private:
  // The next line of the file without its end of line; false at the end of the file.
  bool ReadLine(std::string_view& line);
  void Rewind();
  void SplitFields(std::string_view line);

  std::string path_;
  std::string shown_;
  std::FILE* file_ = nullptr;
  bool owns_file_ = true;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the unread part of the buffer is [begin_, end_)
  std::size_t end_ = 0;
  bool eof_ = false;
  bool first_line_ = true;
  std::size_t line_ = 0;
  std::size_t lines_read_ = 0;  // by ReadLine since the last Rewind, in either pass
  std::size_t lines_ = 0;
  bool utf8_ = false;
  bool done_ = false;
  std::vector<std::string_view> fields_;
};

// The size and the SHA-256 of every byte of a file, as read (a signature after the 9999 too);
// with `spooled` (ImportInputs's copy of a pipe or FIFO), of that copy, which stays open.
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};
FileDigest DigestFile(const std::string& path, const std::string& shown,
                      std::FILE* spooled = nullptr);

}  // namespace krw::import
