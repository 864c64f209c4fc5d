#pragma once

// Fault injection for tests: makes the Nth call of a host service raise, to prove that a print
// releases everything on every path.

#include "krw/export.h"

namespace krw::testing {

enum class FaultSite { kExecutarSQL, kSetRange, kRepPrintSection, kCount };

// The `nth` call (1-based) of `site` from now on raises Exception("falha injetada: SITE"). 0
// disarms the site.
KRW_HOST_API void ArmFault(FaultSite site, int nth) noexcept;
KRW_HOST_API void DisarmAllFaults() noexcept;
// Called by the host services; raises when the site's armed call has come.
KRW_HOST_API void CheckFault(FaultSite site);

}  // namespace krw::testing
