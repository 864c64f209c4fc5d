#pragma once

// The host's text and SQL utilities.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "krw/export.h"
#include "krw/platform.h"

namespace krw {

// The host's dynamic array of texts.
using TkStringArray = std::vector<std::string>;

// How the values of an interval text are written into the condition.
enum class TkpqTypeInclusionExV : uint8_t {
  tieNone = 0,
  tieInteger = 1,  // integers of ASCII digits that fit in 64 bits, written as they are
  tieString = 2,   // texts, written as quoted literals with ' doubled
};

// An SQL condition restricting each column to the values an interval text names:
// " AND (" + parts joined by " OR " + ")", a part being `COL IN (lit, ...)` for the single values
// and `COL BETWEEN lo AND hi` for each range. Items are separated by ";"; an item is a value or a
// range LOW-HIGH split at its first "-"; blanks (codes <= 32) around items and bounds are ignored,
// empty items too. Raises Exception for a text with no value at all, a range with an empty bound,
// or (type 1) an item that is not an integer, naming the column and the item. Values reach the
// condition only as literals. `columns` and `types` go together, one condition per column, all
// joined with " AND ". `and_connective` and `mode` are kept for callers (true and 1 here).
// Every type code other than tieInteger writes quoted literals. A column name that is not a plain
// identifier, or columns and types of different counts, raise Exception too.
KRW_HOST_API std::string FilterInterval(const TkStringArray& columns, std::string_view text,
                                        const std::vector<TkpqTypeInclusionExV>& types,
                                        bool and_connective, int mode);

// The SQL literal of a variant: a date-time at midnight 'YYYY-MM-DD', with a time
// 'YYYY-MM-DD HH:MM:SS.ZZZ'; integers and floats as numbers; texts quoted with ' doubled; Null as
// NULL.
KRW_HOST_API std::string ValorParaSQL(const Variant& value);

// Prepends `fill` until `text` is `width` code points long; a text that long or longer is
// returned unchanged. A fill of several characters is prepended whole (the result may pass the
// width); an empty fill or a width of 0 or less leaves the text unchanged.
KRW_HOST_API std::string PreencherEsquerda(std::string_view text, int width, std::string_view fill);

// The pieces between separators, each trimmed (codes <= 32); an empty text, or one of blanks
// only, gives an empty array. An empty separator gives the trimmed text as the only piece.
KRW_HOST_API TkStringArray StrToStrArray(std::string_view text, std::string_view separator);

// Whether an element equals `text` exactly (case-sensitive).
KRW_HOST_API bool InStrArray(std::string_view text, const TkStringArray& array) noexcept;

}  // namespace krw
