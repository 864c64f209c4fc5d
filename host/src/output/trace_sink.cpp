// The trace sink: one compact JSON object per host call, the texts escaped as JSON strings.

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "krw/host/trace_sink.h"
#include "krw/platform.h"
#include "text/utf8.h"

namespace krw {

namespace {

// The bytes a JSON string literal holds as they are: printable ASCII other than quote and
// backslash. UTF-8 sequences are kept too, once validated.
constexpr bool kVerbatim[256] = {
#define KRW_ROW(base)                                                                     \
  (base) >= 0x20 && (base) != '"' && (base) != '\\' && (base) < 0x80,                     \
      (base) + 1 >= 0x20 && (base) + 1 != '"' && (base) + 1 != '\\' && (base) + 1 < 0x80, \
      (base) + 2 >= 0x20 && (base) + 2 != '"' && (base) + 2 != '\\' && (base) + 2 < 0x80, \
      (base) + 3 >= 0x20 && (base) + 3 != '"' && (base) + 3 != '\\' && (base) + 3 < 0x80
    KRW_ROW(0),   KRW_ROW(4),   KRW_ROW(8),   KRW_ROW(12),  KRW_ROW(16),  KRW_ROW(20),
    KRW_ROW(24),  KRW_ROW(28),  KRW_ROW(32),  KRW_ROW(36),  KRW_ROW(40),  KRW_ROW(44),
    KRW_ROW(48),  KRW_ROW(52),  KRW_ROW(56),  KRW_ROW(60),  KRW_ROW(64),  KRW_ROW(68),
    KRW_ROW(72),  KRW_ROW(76),  KRW_ROW(80),  KRW_ROW(84),  KRW_ROW(88),  KRW_ROW(92),
    KRW_ROW(96),  KRW_ROW(100), KRW_ROW(104), KRW_ROW(108), KRW_ROW(112), KRW_ROW(116),
    KRW_ROW(120), KRW_ROW(124),
#undef KRW_ROW
};

// The high bit of each byte of `word` that is below 0x20, at or above 0x80, '"' or '\\', and
// possibly of bytes above such a byte; the lowest bit set always marks a byte of those kinds.
uint64_t SpecialBytes(uint64_t word) noexcept {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  // A byte b < 0x80 is below k exactly when b - k borrows into its high bit; a borrow only
  // carries upward.
  return ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | word) & kHigh;
}

// Copies `text` to `out` when it goes into a JSON string literal unchanged (no byte to escape,
// no invalid UTF-8) and returns the end of the copy; returns null otherwise. `out` holds
// text.size() bytes. Checking and copying in one pass, eight or four bytes at a time where they
// are plain ASCII, keeps the common line a few dozen instructions.
[[gnu::always_inline]] inline char* CopyVerbatim(char* out, std::string_view text) noexcept {
  const char* in = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Byte positions within a word follow from its lowest bits on little-endian machines only.
  constexpr bool kWords = std::endian::native == std::endian::little;
  while (kWords && n - i >= 8) {
    uint64_t word;
    std::memcpy(&word, in + i, 8);
    std::memcpy(out + i, &word, 8);
    const uint64_t special = SpecialBytes(word);
    if (special == 0) {
      i += 8;
      continue;
    }
    // The bytes below the first special one are copied already; that one starts a UTF-8
    // sequence or ends the fast path.
    i += static_cast<std::size_t>(std::countr_zero(special)) / 8;
    if (static_cast<unsigned char>(in[i]) < 0x80) return nullptr;
    const std::size_t length = text::Utf8SequenceLength(text, i);
    if (length == 0) return nullptr;
    for (const std::size_t end = i + length; i < end; ++i) out[i] = in[i];
  }
  if (kWords && n - i >= 4) {
    // Two four-byte words that overlap cover the four to seven bytes left.
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, in + i, 4);
    std::memcpy(&tail, in + n - 4, 4);
    const uint64_t both = (uint64_t{head} << 32) | tail;
    if (SpecialBytes(both) == 0) {
      std::memcpy(out + i, &head, 4);
      std::memcpy(out + n - 4, &tail, 4);
      return out + n;
    }
  }
  while (i < n) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (kVerbatim[c]) {
      out[i++] = static_cast<char>(c);
    } else if (c >= 0x80) {
      const std::size_t length = text::Utf8SequenceLength(text, i);
      if (length == 0) return nullptr;
      for (const std::size_t end = i + length; i < end; ++i) out[i] = in[i];
    } else {
      return nullptr;
    }
  }
  return out + n;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of the bytes still to copy as they are
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (kVerbatim[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t length = text::Utf8SequenceLength(text, i);
      if (length != 0) {
        i += length;
        continue;
      }
    }
    out.append(text.data() + run, i - run);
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
          out.append("\xEF\xBF\xBD");  // an invalid UTF-8 byte
        }
    }
    ++i;
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

TraceSink::TraceSink(std::FILE* out) : out_(out) {}

TraceSink::~TraceSink() = default;

void TraceSink::SetValue(std::string_view name, std::string_view value) {
  static constexpr std::string_view kHead = R"({"call":"SetValues","name":")";
  static constexpr std::string_view kMiddle = R"(","value":")";
  static constexpr std::string_view kTail = "\"}\n";
  std::string& raw = out_.Raw();
  // Nearly every name and value needs no escaping: such a line is built whole on the stack.
  char line[256];
  const std::size_t length =
      kHead.size() + name.size() + kMiddle.size() + value.size() + kTail.size();
  char* p = nullptr;
  if (length <= sizeof line) {
    std::memcpy(line, kHead.data(), kHead.size());
    p = CopyVerbatim(line + kHead.size(), name);
    if (p != nullptr) {
      std::memcpy(p, kMiddle.data(), kMiddle.size());
      p = CopyVerbatim(p + kMiddle.size(), value);
    }
  }
  if (p != nullptr) {
    std::memcpy(p, kTail.data(), kTail.size());
    raw.append(line, length);
  } else {
    raw.append(R"({"call":"SetValues","name":)");
    AppendJsonString(raw, name);
    raw.append(R"(,"value":)");
    AppendJsonString(raw, value);
    raw.append("}\n");
  }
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
  static constexpr std::string_view kHead = R"({"call":"RepPrintSection","section":)";
  char line[kHead.size() + 16];
  std::memcpy(line, kHead.data(), kHead.size());
  char* p = std::to_chars(line + kHead.size(), line + sizeof line - 2, section).ptr;
  p[0] = '}';
  p[1] = '\n';
  out_.Raw().append(line, static_cast<std::size_t>(p + 2 - line));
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
