#pragma once

// The spool of a rendered print: a temporary file of records written once and read back once, in
// order. Numbers are written in 7-bit groups, texts as their length and bytes.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "krw/host/fault.h"
#include "krw/host/os.h"
#include "krw/platform.h"
#include "text/varint.h"

namespace krw::render {

// A temporary file of records written once and read back once, in order.
class Spool {
 public:
  // In the folder the person chose for temporary files, else `folder` (the output's), else the
  // system's (os::OpenTemporaryFile).
  explicit Spool(const std::string& folder) : file_(os::OpenTemporaryFile(folder)) {}
  ~Spool() { std::fclose(file_); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void PutByte(uint8_t byte) {
    buffer_.push_back(static_cast<char>(byte));
    if (buffer_.size() >= kChunk) Flush();
  }
  // Away from the end of the buffer the number is appended at once; near it, a byte at a time,
  // so that the buffer is flushed at the same bytes either way.
  void PutNumber(uint64_t value) {
    if (buffer_.size() + kMaxNumberBytes >= kChunk) {
      PutNumberByBytes(value);
    } else if (value < 0x80) {
      buffer_.push_back(static_cast<char>(value));
    } else {
      char bytes[kMaxNumberBytes];
      buffer_.append(bytes, EncodeNumber(value, bytes));
    }
  }
  void PutText(std::string_view text) {
    PutNumber(text.size());
    buffer_.append(text);
    if (buffer_.size() >= kChunk) Flush();
  }

  // While writing: the bytes written so far, where the next record starts.
  uint64_t Position() const { return written_ + buffer_.size(); }

  // Ends writing and goes back to the first record.
  void Rewind() {
    Flush();
    if (fault::WriteFails(fault::Site::kSpoolWrite) || std::fflush(file_) != 0 ||
        std::fseek(file_, 0, SEEK_SET) != 0) {
      Fail();
    }
    buffer_.clear();
    read_ = 0;
  }
  bool AtEnd() {
    Fill();
    return read_ >= buffer_.size();
  }
  uint8_t GetByte() {
    Fill();
    if (read_ >= buffer_.size()) throw Exception("arquivo temporário da impressão truncado");
    return static_cast<uint8_t>(buffer_[read_++]);
  }
  // Raises Exception for a number cut short by the end of the file, or one longer than any
  // 64-bit number (a damaged spool).
  uint64_t GetNumber() {
    uint64_t value = 0;
    if (!text::GetVarint64([this] { return GetByte(); }, value)) {
      throw Exception("arquivo temporário da impressão danificado");
    }
    return value;
  }
  void GetText(std::string& out) {
    out.clear();
    Append(out, GetNumber());
  }
  // The next `size` bytes, records whole, into `into` (room for `size`): what the buffer holds,
  // then the rest straight from the file.
  void GetBytes(char* into, std::size_t size) {
    const std::size_t held = std::min(size, buffer_.size() - read_);
    buffer_.copy(into, held, read_);
    read_ += held;
    if (held == size) return;
    const std::size_t got = std::fread(into + held, 1, size - held, file_);
    if (got != size - held) {
      if (std::ferror(file_)) Fail();
      throw Exception("arquivo temporário da impressão truncado");
    }
  }
  // The next text, in place when it lies whole in the buffer (valid until the next read), else
  // gathered in `scratch`.
  std::string_view ViewText(std::string& scratch) {
    const std::size_t size = GetNumber();
    if (size <= buffer_.size() - read_) {
      const std::string_view text(buffer_.data() + read_, size);
      read_ += size;
      return text;
    }
    scratch.clear();
    Append(scratch, size);
    return scratch;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  static constexpr std::size_t kMaxNumberBytes = text::kMaxVarintBytes;
  void PutNumberByBytes(uint64_t value) {
    while (value >= 0x80) {
      PutByte(static_cast<uint8_t>(value | 0x80));
      value >>= 7;
    }
    PutByte(static_cast<uint8_t>(value));
  }
  static std::size_t EncodeNumber(uint64_t value, char* bytes) {
    return text::PutVarint64(value, bytes);
  }
  void Append(std::string& out, std::size_t size) {
    while (size > 0) {
      Fill();
      if (read_ >= buffer_.size()) throw Exception("arquivo temporário da impressão truncado");
      const std::size_t take = std::min(size, buffer_.size() - read_);
      out.append(buffer_, read_, take);
      read_ += take;
      size -= take;
    }
  }
  void Flush() {
    if (!buffer_.empty() &&
        (fault::WriteFails(fault::Site::kSpoolWrite) ||
         std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())) {
      Fail();
    }
    written_ += buffer_.size();
    buffer_.clear();
  }
  void Fill() {
    if (read_ < buffer_.size()) return;
    buffer_.resize(kChunk);
    const std::size_t got = std::fread(buffer_.data(), 1, kChunk, file_);
    if (got == 0 && std::ferror(file_)) Fail();
    buffer_.resize(got);
    read_ = 0;
  }
  [[noreturn]] void Fail() {
    throw Exception(std::string("erro no arquivo temporário da impressão: ") +
                    std::strerror(errno));
  }

  std::FILE* file_;
  std::string buffer_;
  std::size_t read_ = 0;
  uint64_t written_ = 0;
};

// Records of the spool already read into memory, read back in the same way.
class SpooledRecords {
 public:
  explicit SpooledRecords(std::string_view bytes) : bytes_(bytes) {}
  bool AtEnd() const { return read_ >= bytes_.size(); }
  uint8_t GetByte() {
    if (read_ >= bytes_.size()) Truncated();
    return static_cast<uint8_t>(bytes_[read_++]);
  }
  uint64_t GetNumber() {
    uint64_t value = 0;
    if (!text::GetVarint64([this] { return GetByte(); }, value)) Truncated();
    return value;
  }
  void GetText(std::string& out) { out.assign(ViewText(out)); }
  std::string_view ViewText(std::string&) {
    const uint64_t size = GetNumber();
    if (size > bytes_.size() - read_) Truncated();
    const std::string_view text = bytes_.substr(read_, static_cast<std::size_t>(size));
    read_ += static_cast<std::size_t>(size);
    return text;
  }

 private:
  [[noreturn]] static void Truncated() {
    throw Exception("arquivo temporário da impressão truncado");
  }
  std::string_view bytes_;
  std::size_t read_ = 0;
};

}  // namespace krw::render
