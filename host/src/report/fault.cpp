#include "krw/host/fault.h"

#include <array>

#include "krw/platform.h"

namespace krw::testing {
namespace {

struct Armed {
  int remaining = 0;  // calls until the fault; 0 means disarmed
};

std::array<Armed, static_cast<int>(FaultSite::kCount)> armed_sites;

const char* SiteName(FaultSite site) {
  switch (site) {
    case FaultSite::kExecutarSQL:
      return "ExecutarSQL";
    case FaultSite::kSetRange:
      return "SetRange";
    case FaultSite::kRepPrintSection:
      return "RepPrintSection";
    case FaultSite::kCount:
      break;
  }
  return "?";
}

}  // namespace

void ArmFault(FaultSite site, int nth) noexcept {
  armed_sites[static_cast<int>(site)].remaining = nth < 0 ? 0 : nth;
}

void DisarmAllFaults() noexcept {
  for (auto& site : armed_sites) site.remaining = 0;
}

void CheckFault(FaultSite site) {
  Armed& armed = armed_sites[static_cast<int>(site)];
  if (armed.remaining == 0) return;
  if (--armed.remaining == 0) throw Exception(std::string("falha injetada: ") + SiteName(site));
}

}  // namespace krw::testing
