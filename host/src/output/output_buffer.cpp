#include "krw/host/output_buffer.h"

#include <cerrno>
#include <cstring>

#include "krw/host/fault.h"
#include "krw/host/write_error.h"
#include "krw/platform.h"

namespace krw {

OutputBuffer::OutputBuffer(std::FILE* out, std::size_t capacity)
    : out_(out), capacity_(out != nullptr ? capacity : static_cast<std::size_t>(-1) / 2) {
  if (out_ != nullptr) buffer_.reserve(capacity_ + 256);
}

OutputBuffer::~OutputBuffer() {
  // A destructor never throws: what is left is written as far as the stream takes it; the owner
  // calls Flush() to learn of errors.
  if (out_ != nullptr && !buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
}

void OutputBuffer::FlushBuffer() {
  if (out_ == nullptr || buffer_.empty()) return;
  const std::size_t written = fault::WriteFails(fault::Site::kOutputWrite)
                                  ? 0
                                  : std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
  const bool failed = written != buffer_.size();
  buffer_.clear();
  if (failed) text::ThrowWriteError(errno);
}

void OutputBuffer::WriteLarge(std::string_view text) {
  if (out_ == nullptr || text.size() < capacity_) {
    if (buffer_.size() + text.size() > capacity_) FlushBuffer();
    buffer_.append(text);
    return;
  }
  // A text as large as the buffer goes to the stream as it is, after what is buffered.
  FlushBuffer();
  const std::size_t written = fault::WriteFails(fault::Site::kOutputWrite)
                                  ? 0
                                  : std::fwrite(text.data(), 1, text.size(), out_);
  if (written != text.size()) {
    text::ThrowWriteError(errno);
  }
}

void OutputBuffer::Flush() {
  if (out_ == nullptr) return;
  FlushBuffer();
  if (fault::WriteFails(fault::Site::kOutputWrite) || std::fflush(out_) != 0) {
    text::ThrowWriteError(errno);
  }
}

}  // namespace krw
