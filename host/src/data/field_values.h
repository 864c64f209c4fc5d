#pragma once

// Texts read as numbers where a field or a range key asks a text for one.

#include <cstdint>
#include <string_view>

namespace krw {

// An integer of ASCII digits with an optional sign; raises EConvertError naming the text.
int64_t ParseIntegerText(std::string_view text);
// A number written with a decimal point (as the database writes it) or the locale's comma;
// raises EConvertError naming the text.
double ParseFloatText(std::string_view text);

}  // namespace krw
