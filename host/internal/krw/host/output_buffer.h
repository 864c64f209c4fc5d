#pragma once

// A buffered writer on a C stream, for the sinks and renderers that write text.

#include <cstdio>
#include <string>
#include <string_view>

#include "krw/export.h"

namespace krw {

// A buffered writer on a C stream; it does not own the stream. Made on no stream (null), it keeps
// everything written in Raw() for its owner to take.
class KRW_HOST_API OutputBuffer {
 public:
  explicit OutputBuffer(std::FILE* out, std::size_t capacity = 1 << 16);
  ~OutputBuffer();
  void Write(std::string_view text) {
    if (buffer_.size() + text.size() > capacity_) FlushBuffer();
    buffer_.append(text);
  }
  void Put(char c) {
    if (buffer_.size() + 1 > capacity_) FlushBuffer();
    buffer_.push_back(c);
  }
  // Write() for texts that may be as large as the buffer or larger: those go to the stream
  // without a copy.
  void WriteLarge(std::string_view text);
  // Writes what is buffered; raises Exception when the stream reports an error.
  void Flush();
  std::string& Raw() noexcept { return buffer_; }
  void MaybeFlush() {
    if (buffer_.size() >= capacity_) FlushBuffer();
  }

 private:
  void FlushBuffer();
  std::FILE* out_;
  std::size_t capacity_;
  std::string buffer_;
};

}  // namespace krw
