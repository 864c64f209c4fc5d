#pragma once

// The one escape of texts written into XML and HTML (the HTML output, the PDF's XMP packet): the
// characters markup gives a meaning, written as their entities, so that a name from the database
// stays the text it is, in an element or in a quoted attribute. The other bytes are left alone
// (the texts are UTF-8 already made printable).

#include <string>
#include <string_view>

namespace krw::text {

// Appends `text` to `out` with &, <, > and " as &amp; &lt; &gt; &quot;.
inline void AppendMarkupEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
}

// `text` escaped as AppendMarkupEscaped writes it.
inline std::string MarkupEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendMarkupEscaped(out, text);
  return out;
}

}  // namespace krw::text
