#pragma once

// PDF names (`/Name`) from outside text, such as a font's PostScript name.

#include <cstddef>
#include <string>
#include <string_view>

namespace krw::render {

// `text` as the bytes of a PDF name, without its '/': the regular characters (ASCII 33 to 126
// but the delimiters) as they are; the delimiters `()<>[]{}/%`, '#' and the blank as #xx
// escapes; anything else (NUL, controls, bytes past ASCII) left out, since a name stays ASCII.
// The result takes at most `limit` bytes, cut before an escape rather than inside it (127 is
// the length a reader must accept); `fallback` when nothing is left.
inline std::string PdfName(std::string_view text, std::string_view fallback, std::size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kEscaped = "()<>[]{}/%# ";
  std::string name;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) continue;
    if (kEscaped.find(c) != std::string_view::npos) {
      if (name.size() + 3 > limit) break;
      name += '#';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    } else {
      if (name.size() + 1 > limit) break;
      name += c;
    }
  }
  if (name.empty()) name = fallback.substr(0, limit);
  return name;
}

}  // namespace krw::render
