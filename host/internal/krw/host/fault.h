#pragma once

// Fault injection for tests: makes the Nth call of a host service raise, to prove that a print
// releases everything on every path.

#include "krw/export.h"

namespace krw::fault {

enum class Site { kExecutarSQL, kSetRange, kRepPrintSection, kCount };

// The `nth` call (1-based) of `site` from now on raises Exception("falha injetada: SITE"). 0
// disarms the site.
KRW_HOST_API void Arm(Site site, int nth) noexcept;
KRW_HOST_API void DisarmAll() noexcept;
// Called by the host services; raises when the site's armed call has come.
KRW_HOST_API void Check(Site site);

}  // namespace krw::fault
