#pragma once

// The ISO date-time texts databases hand back: 'YYYY-MM-DD', optionally followed by a blank or
// 'T' and 'HH:MM', ':SS', a fraction '.f...' (kept to the millisecond, cut) and a time-zone
// offset ('+HH', '-HH:MM', ...). The offset is that of the session, in which the wall-clock time
// is given, so the date-time is that wall-clock time.

#include <string_view>

#include "krw/export.h"
#include "krw/platform.h"

namespace krw::text {

// Sets `out` and returns true when `text` is such a date-time of a real day; `with_time` false
// keeps the day alone (the time of day, when present, is checked and dropped). Before
// 30/12/1899 the time of day counts forward from the start of the day, as TDateTime does.
// Returns false for any other text (an impossible date, " BC", "infinity").
KRW_HOST_API bool ParseIsoDateTime(std::string_view text, bool with_time, TDateTime& out);

}  // namespace krw::text
