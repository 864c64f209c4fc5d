#pragma once

// Texts of the definition and the database made fit for a terminal, a file name or a document's
// metadata (text/utf8.h holds the rule).

#include <cstddef>
#include <string>
#include <string_view>

#include "krw/export.h"

namespace krw::text {

// `text` as valid UTF-8 with every control (C0, C1, DEL, a bidirectional control) blanked and a
// byte that starts no character replaced by U+FFFD.
KRW_HOST_API std::string PrintableLine(std::string_view text);
// The longest start of `text` of at most `max_bytes` bytes that ends at a character boundary:
// a text cut there never ends in part of a character.
KRW_HOST_API std::string_view Utf8Cut(std::string_view text, std::size_t max_bytes) noexcept;
// The length of `text` up to the end of its last whole character: a sequence cut short at the
// end (a lead byte whose continuation bytes have not all come yet) is left out.
KRW_HOST_API std::size_t Utf8WholeLength(std::string_view text) noexcept;
// PrintableLine of each line of `text`, its line breaks ("\n", and "\r\n" of a CSV) kept.
KRW_HOST_API std::string PrintableLines(std::string_view text);

}  // namespace krw::text
