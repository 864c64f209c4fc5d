#include "krw/host/fault.h"

#include <array>
#include <atomic>

#include "krw/platform.h"

namespace krw::fault {
namespace {

struct Armed {
  std::atomic<int> remaining{0};  // calls until the fault; 0 means disarmed
};

std::array<Armed, static_cast<int>(Site::kCount)> armed_sites;

const char* SiteName(Site site) {
  switch (site) {
    case Site::kExecutarSQL:
      return "ExecutarSQL";
    case Site::kSetRange:
      return "SetRange";
    case Site::kRepPrintSection:
      return "RepPrintSection";
    case Site::kCount:
      break;
  }
  return "?";
}

}  // namespace

void Arm(Site site, int nth) noexcept {
  armed_sites[static_cast<int>(site)].remaining = nth < 0 ? 0 : nth;
}

void DisarmAll() noexcept {
  for (auto& site : armed_sites) site.remaining = 0;
}

void Check(Site site) {
  Armed& armed = armed_sites[static_cast<int>(site)];
  // One call takes each count, also when prints on several threads call at once.
  int remaining = armed.remaining.load();
  do {
    if (remaining == 0) return;
  } while (!armed.remaining.compare_exchange_weak(remaining, remaining - 1));
  if (remaining == 1) throw Exception(std::string("falha injetada: ") + SiteName(site));
}

}  // namespace krw::fault
