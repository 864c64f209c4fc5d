#pragma once

// UTF-8: what a valid sequence is, decoding and encoding, and the cleaning of texts for printing.
// Valid means the shortest form of a code point up to U+10FFFF that is not a surrogate.

#include <cstdint>
#include <string>
#include <string_view>

#include "krw/export.h"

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

// The code points of a UTF-8 text into `out`; a byte that starts no valid sequence becomes
// U+FFFD.
KRW_HOST_API void DecodeUtf8(std::string_view text, std::u32string& out);

// Writes the UTF-8 form of `code` (a valid code point) at `out`; returns the end of what it
// wrote (at most 4 bytes).
KRW_HOST_API char* EncodeUtf8(char* out, char32_t code) noexcept;

// The length of the valid sequence at text[i] when it is that of a printable character (not a
// C0 or C1 control, not DEL); 0 otherwise.
KRW_HOST_API std::size_t PrintableSequenceLength(std::string_view text, std::size_t i) noexcept;

// `text` as valid UTF-8 without control characters, for a printed page: a control character
// becomes a blank (a line break in a name keeps the field on its line) and a byte that starts no
// character U+FFFD. A text that needs no change is returned as it is; otherwise the result is
// built in `scratch`.
KRW_HOST_API std::string_view PrintableUtf8(std::string_view text, std::string& scratch);

}  // namespace krw::text
