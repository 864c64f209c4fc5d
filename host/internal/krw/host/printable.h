#pragma once

// Texts of the definition and the database made fit for a terminal, a file name or a document's
// metadata (text/utf8.h holds the rule).

#include <string>
#include <string_view>

#include "krw/export.h"

namespace krw::text {

// `text` as valid UTF-8 with every control (C0, C1, DEL, a bidirectional control) blanked and a
// byte that starts no character replaced by U+FFFD.
KRW_HOST_API std::string PrintableLine(std::string_view text);
// PrintableLine of each line of `text`, its line breaks ("\n", and "\r\n" of a CSV) kept.
KRW_HOST_API std::string PrintableLines(std::string_view text);

}  // namespace krw::text
