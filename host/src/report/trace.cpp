#include <cerrno>
#include <charconv>
#include <cstring>

#include "krw/host/sinks.h"
#include "krw/platform.h"

namespace krw {

OutputBuffer::OutputBuffer(std::FILE* out, std::size_t capacity) : out_(out), capacity_(capacity) {
  buffer_.reserve(capacity_ + 256);
}

OutputBuffer::~OutputBuffer() {
  // A destructor never throws: what is left is written as far as the stream takes it; the owner
  // calls Flush() to learn of errors.
  if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
}

void OutputBuffer::FlushBuffer() {
  if (buffer_.empty()) return;
  const std::size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
  const bool failed = written != buffer_.size();
  buffer_.clear();
  if (failed) throw Exception(std::string("erro ao gravar a saída: ") + std::strerror(errno));
}

void OutputBuffer::Flush() {
  FlushBuffer();
  if (std::fflush(out_) != 0) {
    throw Exception(std::string("erro ao gravar a saída: ") + std::strerror(errno));
  }
}

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the byte there does not
// start one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  uint32_t min_code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min_code = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min_code = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min_code = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

TraceSink::TraceSink(std::FILE* out) : out_(out) {}

TraceSink::~TraceSink() = default;

void TraceSink::SetValue(std::string_view name, std::string_view value) {
  std::string& raw = out_.Raw();
  raw.append(R"({"call":"SetValues","name":)");
  AppendJsonString(raw, name);
  raw.append(R"(,"value":)");
  AppendJsonString(raw, value);
  raw.append("}\n");
  out_.MaybeFlush();
}

namespace {

void AppendInt(std::string& out, long long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

void TraceSink::PrintSection(int section) {
  std::string& raw = out_.Raw();
  raw.append(R"({"call":"RepPrintSection","section":)");
  AppendInt(raw, section);
  raw.append("}\n");
  out_.MaybeFlush();
}

void TraceSink::HeaderCreated() {
  out_.Write("{\"call\":\"TkCabecalhoRelatorio.Create\"}\n");
}

void TraceSink::HeaderCompany(int company) {
  std::string& raw = out_.Raw();
  raw.append(R"({"call":"Executar","company":)");
  AppendInt(raw, company);
  raw.append("}\n");
  out_.MaybeFlush();
}

void TraceSink::HeaderEstab(std::string_view estab) {
  std::string& raw = out_.Raw();
  raw.append(R"({"call":"SetCodigoEstab","estab":)");
  AppendJsonString(raw, estab);
  raw.append("}\n");
  out_.MaybeFlush();
}

void TraceSink::EndOfPage(bool flag) {
  out_.Write(flag ? "{\"call\":\"RepEndOfPage\",\"flag\":true}\n"
                  : "{\"call\":\"RepEndOfPage\",\"flag\":false}\n");
}

}  // namespace krw
