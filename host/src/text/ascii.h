#pragma once

// ASCII rules on UTF-8 texts: blanks, case-insensitive comparison and case mapping. Bytes beyond
// ASCII are left alone, so a UTF-8 text keeps its other characters as they are.

#include <string>
#include <string_view>

#include "krw/export.h"

namespace krw::text {

// A blank is a character of code 32 or less (space, tab, line ends, other controls).
inline bool IsBlank(char c) noexcept {
  return static_cast<unsigned char>(c) <= 32;
}

// `text` without its leading and trailing blanks.
inline std::string_view TrimView(std::string_view text) noexcept {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

inline char UpperAscii(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
inline char LowerAscii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
KRW_HOST_API std::string UpperAscii(std::string_view text);
KRW_HOST_API std::string LowerAscii(std::string_view text);

// Equal when the texts differ at most in the case of ASCII letters.
KRW_HOST_API bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

}  // namespace krw::text
