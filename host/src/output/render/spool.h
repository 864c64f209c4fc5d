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
  explicit Spool(const std::string& folder)
      : file_(os::OpenTemporaryFile(folder)), buffer_(kChunk + kMaxNumberBytes, '\0') {}
  ~Spool() { std::fclose(file_); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // While writing, the buffer is written through its first `used_` bytes, and handed to the
  // file once it holds kChunk: a record's byte or number always has room (the buffer has
  // kMaxNumberBytes beyond kChunk).
  void PutByte(uint8_t byte) {
    buffer_[used_++] = static_cast<char>(byte);
    if (used_ >= kChunk) Flush();
  }
  void PutNumber(uint64_t value) {
    char* const at = buffer_.data() + used_;
    if (value < 0x80) {
      *at = static_cast<char>(value);
      ++used_;
    } else {
      used_ += EncodeNumber(value, at);
    }
    if (used_ >= kChunk) Flush();
  }
  void PutText(std::string_view text) {
    PutNumber(text.size());
    const char* from = text.data();
    std::size_t size = text.size();
    // A record's texts are mostly a few bytes long: those are copied in two moves that overlap
    // (never reading past the text) rather than through a call to memcpy.
    if (size <= 16 && size <= kChunk - used_) {
      char* const at = buffer_.data() + used_;
      if (size >= 8) {
        std::memcpy(at, from, 8);
        std::memcpy(at + size - 8, from + size - 8, 8);
      } else if (size >= 4) {
        std::memcpy(at, from, 4);
        std::memcpy(at + size - 4, from + size - 4, 4);
      } else if (size > 0) {
        at[0] = from[0];
        at[size / 2] = from[size / 2];
        at[size - 1] = from[size - 1];
      }
      used_ += size;
    } else {
      while (size > 0) {
        const std::size_t take = std::min(size, kChunk - used_);
        std::memcpy(buffer_.data() + used_, from, take);
        used_ += take;
        from += take;
        size -= take;
        if (used_ >= kChunk) Flush();
      }
    }
    if (used_ >= kChunk) Flush();
  }

  // While writing: the bytes written so far, where the next record starts.
  uint64_t Position() const { return written_ + used_; }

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
    if (used_ > 0 && (fault::WriteFails(fault::Site::kSpoolWrite) ||
                      std::fwrite(buffer_.data(), 1, used_, file_) != used_)) {
      Fail();
    }
    written_ += used_;
    used_ = 0;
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
  std::string buffer_;     // being written: kChunk and room for a number; being read: as read
  std::size_t used_ = 0;   // while writing: the bytes of the buffer written
  std::size_t read_ = 0;   // while reading: the bytes of the buffer read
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
