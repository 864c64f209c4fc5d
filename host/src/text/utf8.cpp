#include "text/utf8.h"

namespace krw::text {

void DecodeUtf8(std::string_view text, std::u32string& out) {
  // A code point takes at least one byte: room for all, trimmed after.
  out.resize(text.size());
  char32_t* put = out.data();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      *put++ = lead;
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      *put++ = U'\uFFFD';
      ++i;
      continue;
    }
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    *put++ = code;
    i += length;
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
}

char* EncodeUtf8(char* out, char32_t code) noexcept {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

std::string_view PrintableUtf8From(std::string_view text, std::size_t i, std::string& scratch) {
  scratch.assign(text.substr(0, i));
  while (i < text.size()) {
    const std::size_t n = PrintableSequenceLength(text, i);
    if (n > 0) {
      scratch.append(text.substr(i, n));
      i += n;
    } else if (static_cast<unsigned char>(text[i]) < 0x80) {
      scratch.push_back(' ');
      ++i;
    } else if (const std::size_t length = Utf8SequenceLength(text, i); length > 0) {
      scratch.push_back(' ');  // a C1 or a bidirectional control
      i += length;
    } else {
      scratch.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return scratch;
}

std::size_t Utf8WholeLength(std::string_view text) noexcept {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto lead = static_cast<unsigned char>(text[text.size() - back]);
    if (IsUtf8Continuation(static_cast<char>(lead))) continue;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

std::string_view Utf8Cut(std::string_view text, std::size_t max_bytes) noexcept {
  return text.substr(0, Utf8BoundaryAtOrBefore(text, max_bytes));
}

std::string PrintableLine(std::string_view text) {
  std::string scratch;
  return std::string(PrintableUtf8(text, scratch));
}

std::string PrintableLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string scratch;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A CR LF line ending (the CSV listings') stays one.
    const bool crlf = end != std::string_view::npos && !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    out.append(PrintableUtf8(line, scratch));
    if (end == std::string_view::npos) break;
    out.append(crlf ? "\r\n" : "\n");
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace krw::text
