#include "krw/host/fault.h"

#include <array>
#include <cerrno>
#include <mutex>

#include "krw/platform.h"

namespace krw::fault {

namespace detail {
std::atomic<bool> g_active{false};
}  // namespace detail

namespace {

struct SiteState {
  int remaining = 0;  // calls until the fault; 0 means disarmed
  int calls = 0;      // calls since counting started
};

std::array<SiteState, static_cast<int>(Site::kCount)> sites;
bool counting = false;
// A print reaches sites from more than one thread (the layout thread writes the page spool while
// the print's thread reads fields): the counts and the armed calls are kept under a lock. Only
// armed or counting prints take it.
std::mutex sites_mutex;

void UpdateActive() noexcept {
  bool active = counting;
  for (const SiteState& state : sites) active = active || state.remaining != 0;
  detail::g_active.store(active, std::memory_order_relaxed);
}

}  // namespace

const char* SiteName(Site site) noexcept {
  switch (site) {
    case Site::kExecutarSQL:
      return "ExecutarSQL";
    case Site::kDatabaseError:
      return "ExecutarSQL (erro do banco)";
    case Site::kSetRange:
      return "SetRange";
    case Site::kCancelRange:
      return "CancelRange";
    case Site::kFieldRead:
      return "leitura de campo";
    case Site::kSetValues:
      return "SetValues";
    case Site::kRepPrintSection:
      return "RepPrintSection";
    case Site::kHeaderCreate:
      return "TkCabecalhoRelatorio.Create";
    case Site::kHeaderExecutar:
      return "Executar";
    case Site::kHeaderEstab:
      return "SetCodigoEstab";
    case Site::kRepEndOfPage:
      return "RepEndOfPage";
    case Site::kOutputWrite:
      return "gravação da saída";
    case Site::kSpoolWrite:
      return "gravação do arquivo temporário";
    case Site::kCount:
      break;
  }
  return "?";
}

void Arm(Site site, int nth) noexcept {
  const std::lock_guard<std::mutex> lock(sites_mutex);
  sites[static_cast<int>(site)].remaining = nth < 0 ? 0 : nth;
  UpdateActive();
}

void DisarmAll() noexcept {
  const std::lock_guard<std::mutex> lock(sites_mutex);
  for (SiteState& state : sites) state.remaining = 0;
  counting = false;
  UpdateActive();
}

void StartCounting() noexcept {
  const std::lock_guard<std::mutex> lock(sites_mutex);
  for (SiteState& state : sites) state.calls = 0;
  counting = true;
  UpdateActive();
}

int Calls(Site site) noexcept {
  const std::lock_guard<std::mutex> lock(sites_mutex);
  return sites[static_cast<int>(site)].calls;
}

namespace detail {

bool Reached(Site site) {
  {
    const std::lock_guard<std::mutex> lock(sites_mutex);
    SiteState& state = sites[static_cast<int>(site)];
    if (counting) ++state.calls;
    if (state.remaining == 0 || --state.remaining != 0) return false;
    UpdateActive();
  }
  switch (site) {
    case Site::kDatabaseError:
      throw EDatabaseError("erro do banco de dados: falha injetada", 1);
    case Site::kOutputWrite:
    case Site::kSpoolWrite:
      errno = ENOSPC;
      return true;
    default:
      throw Exception(std::string("falha injetada: ") + SiteName(site));
  }
}

}  // namespace detail

}  // namespace krw::fault
