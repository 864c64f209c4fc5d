#pragma once

// UTF-8: what a valid sequence is, decoding and encoding, counting and cutting at a character
// boundary, and the cleaning of texts for printing.
// Valid means the shortest form of a code point up to U+10FFFF that is not a surrogate.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "krw/export.h"
#include "krw/host/printable.h"

namespace krw::text {

// The length of the valid UTF-8 sequence that starts at text[i] (1 for an ASCII byte), or 0 when
// the byte there starts none. REQUIRES: i < text.size().
inline std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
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

// Whether `byte` continues a sequence (10xxxxxx) rather than starting a character.
inline bool IsUtf8Continuation(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The code points of a valid UTF-8 text: the bytes that start a character. (A column's width in
// characters, as the databases count VARCHAR lengths.)
inline std::size_t CodePointCount(std::string_view text) noexcept {
  std::size_t count = 0;
  for (const char c : text) count += IsUtf8Continuation(c) ? 0 : 1;
  return count;
}

// The largest character boundary of `text` at or before byte `size`: where a text cut to at
// most `size` bytes ends without splitting a character. `size` past the end is the end.
inline std::size_t Utf8BoundaryAtOrBefore(std::string_view text, std::size_t size) noexcept {
  if (size >= text.size()) return text.size();
  while (size > 0 && IsUtf8Continuation(text[size])) --size;
  return size;
}

// The bytes of the first `count` characters of `text` (all of it when it has no more).
inline std::size_t Utf8PrefixBytes(std::string_view text, std::size_t count) noexcept {
  std::size_t i = 0;
  for (std::size_t started = 0; i < text.size(); ++i) {
    if (!IsUtf8Continuation(text[i]) && started++ == count) break;
  }
  return i;
}

// Appends ISO-8859-1 text to `out` as UTF-8: every byte is the code point of its value, so a
// byte past 0x7F takes two. ASCII runs are copied whole.
inline void AppendLatin1AsUtf8(std::string_view latin1, std::string& out) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < latin1.size(); ++i) {
    const auto byte = static_cast<unsigned char>(latin1[i]);
    if (byte < 0x80) continue;
    out.append(latin1.data() + run, i - run);
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    run = i + 1;
  }
  out.append(latin1.data() + run, latin1.size() - run);
}

// The code point that starts at text[i], moving `i` past it; a byte that starts no valid
// sequence is U+FFFD and moves `i` by one. REQUIRES: i < text.size().
inline char32_t NextCodePoint(std::string_view text, std::size_t& i) noexcept {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  const std::size_t length = Utf8SequenceLength(text, i);
  if (length == 0) {
    ++i;
    return 0xFFFD;
  }
  char32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
  }
  i += length;
  return code;
}

// Appends the UTF-8 form of `code` (a valid code point) to `out`.


// The code points of a UTF-8 text into `out`; a byte that starts no valid sequence becomes
// U+FFFD.
KRW_HOST_API void DecodeUtf8(std::string_view text, std::u32string& out);

// Writes the UTF-8 form of `code` (a valid code point) at `out`; returns the end of what it
// wrote (at most 4 bytes).
KRW_HOST_API char* EncodeUtf8(char* out, char32_t code) noexcept;

inline void AppendUtf8(std::string& out, char32_t code) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(EncodeUtf8(bytes, code) - bytes));
}

// Whether the valid sequence of `length` bytes at text[i] is a bidirectional control: U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069. Shown, they reorder what follows them
// (a name "16-<U+202E>txt.exe" reads as "16-exe.txt").
inline bool IsBidiControl(std::string_view text, std::size_t i, std::size_t length) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (length == 2) return byte(0) == 0xD8 && byte(1) == 0x9C;
  if (length != 3 || byte(0) != 0xE2) return false;
  if (byte(1) == 0x80)
    return byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xAA && byte(2) <= 0xAE);
  return byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9;
}

// The length of the valid sequence at text[i] when it is that of a printable character (not a
// C0 or C1 control, not DEL, not a bidirectional control); 0 otherwise. REQUIRES: i <
// text.size().
inline std::size_t PrintableSequenceLength(std::string_view text, std::size_t i) noexcept {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  const std::size_t length = Utf8SequenceLength(text, i);
  // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
  if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return 0;
  if ((lead == 0xD8 || lead == 0xE2) && IsBidiControl(text, i, length)) return 0;
  return length;
}

// PrintableUtf8 from `i` on, where the first character that needs a change is.
KRW_HOST_API std::string_view PrintableUtf8From(std::string_view text, std::size_t i,
                                                std::string& scratch);

// Whether every byte of a word of a text is printable ASCII, 0x20 to 0x7E: none with its high
// bit set, none below 0x20 (so tested where no byte is above 0x7F), no DEL.
template <typename T>
inline bool PlainAscii(T word) noexcept {
  constexpr auto kOnes = static_cast<T>(0x0101010101010101u);
  constexpr auto kHigh = static_cast<T>(0x8080808080808080u);
  const T del = word ^ static_cast<T>(0x7F * kOnes);
  return ((word | ((word - static_cast<T>(0x20 * kOnes)) & ~word) | ((del - kOnes) & ~del)) &
          kHigh) == 0;
}
template <typename T>
inline T LoadWord(const char* at) noexcept {
  T word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// `text` as valid UTF-8 without control characters, for a printed page, a terminal, a file name
// or a document's metadata: a control character (C0, C1, DEL, a bidirectional control) becomes
// a blank (a line break in a name keeps the field on its line) and a byte that starts no
// character U+FFFD. A text that needs no change is returned as it is; otherwise the result is
// built in `scratch`.
inline std::string_view PrintableUtf8(std::string_view text, std::string& scratch) {
  // Printable ASCII (0x20 to 0x7E), what the texts mostly are, eight bytes at a time, the last
  // word overlapping the one before it (a shorter text: two words of four that overlap); from
  // the first word holding anything else, a character at a time.
  const std::size_t size = text.size();
  std::size_t i = 0;
  if (size >= 8) {
    while (i + 8 <= size && PlainAscii(LoadWord<uint64_t>(text.data() + i))) i += 8;
    if (i < size && i + 8 > size && PlainAscii(LoadWord<uint64_t>(text.data() + size - 8))) {
      i = size;
    }
  } else if (size >= 4 && PlainAscii(LoadWord<uint32_t>(text.data())) &&
             PlainAscii(LoadWord<uint32_t>(text.data() + size - 4))) {
    i = size;
  }
  for (std::size_t n; i < size && (n = PrintableSequenceLength(text, i)) > 0;) i += n;
  return i == text.size() ? text : PrintableUtf8From(text, i, scratch);
}

}  // namespace krw::text
