#pragma once

// Fault injection for tests: makes the Nth call of a host service raise, to prove that a print
// releases everything on every path. It also counts the calls a print makes at each site, so
// that a test can arm every one of them in turn.

#include <atomic>

#include "krw/export.h"

namespace krw::fault {

// The host calls a print makes, each a place where a fault can be injected.
enum class Site {
  kExecutarSQL,      // ExecutarSQL, before the statement runs
  kDatabaseError,    // ExecutarSQL: the database refuses the statement (raises EDatabaseError)
  kSetRange,         // TkClientDataSet::SetRange and SetRangeKeys
  kCancelRange,      // TkClientDataSet::CancelRange
  kFieldRead,        // TField::AsString, AsInteger, AsFloat, AsDateTime
  kSetValues,        // TkpqPowerParam::SetValues
  kRepPrintSection,  // TkrwReport::RepPrintSection
  kHeaderCreate,     // the TkCabecalhoRelatorio constructor
  kHeaderExecutar,   // TkCabecalhoRelatorio::Executar
  kHeaderEstab,      // TkCabecalhoRelatorio::SetCodigoEstab
  kRepEndOfPage,     // TkrwBaseDll::RepEndOfPage
  kOutputWrite,      // a buffered writer's write to its stream (trace, text, HTML, CSV, PDF)
  kSpoolWrite,       // a write to the page spool of a rendered print
  kCount
};

// The site's name as the injected fault's message gives it: "falha injetada: SetRange".
KRW_HOST_API const char* SiteName(Site site) noexcept;

// The `nth` call (1-based) of `site` from now on fails: it raises Exception("falha injetada:
// SITE"), EDatabaseError("erro do banco de dados: falha injetada") at kDatabaseError, and at a
// write site the write fails as on a full disk (the writer raises its own error). 0 disarms
// the site.
KRW_HOST_API void Arm(Site site, int nth) noexcept;
// Disarms every site and stops counting.
KRW_HOST_API void DisarmAll() noexcept;
// Counts the calls of every site from 0 until DisarmAll().
KRW_HOST_API void StartCounting() noexcept;
// The calls of `site` since StartCounting().
KRW_HOST_API int Calls(Site site) noexcept;

// Check and WriteFails are for the host's own sources (the flag is not exported, so that a
// host call reads it directly rather than through the symbol table).
namespace detail {
// True while a site is armed or calls are counted. Disarmed, a host call pays one load and one
// branch that is always predicted: the print's inner loops read fields through it.
extern std::atomic<bool> g_active;
// Counts the call; at the armed call raises, or at a write site sets errno and returns true.
bool Reached(Site site);
}  // namespace detail

// Called by the host services at each site; raises when the site's armed call has come.
inline void Check(Site site) {
  if (detail::g_active.load(std::memory_order_relaxed)) [[unlikely]] {
    detail::Reached(site);
  }
}

// Called by a writer before it writes (kOutputWrite, kSpoolWrite): true when this write is to
// fail, with errno set to ENOSPC, as a write to a full disk fails.
inline bool WriteFails(Site site) {
  return detail::g_active.load(std::memory_order_relaxed) && detail::Reached(site);
}

}  // namespace krw::fault
