#pragma once

// Texts read as numbers where a field or a range key asks a text for one.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace krw {

// An integer of ASCII digits with an optional sign; raises EConvertError naming the text.
int64_t ParseIntegerText(std::string_view text);
// A number written with a decimal point (as the database writes it) or the locale's comma;
// raises EConvertError naming the text.
double ParseFloatText(std::string_view text);

struct ColumnData;
// -1, 0, 1 as row `a` of the column is below, equal to or above row `b` (texts by their bytes).
int CompareRowValues(const ColumnData& column, std::size_t a, std::size_t b);

}  // namespace krw
