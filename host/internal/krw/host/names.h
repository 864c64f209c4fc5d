#pragma once

// The names and CNPJs the host's tables give companies and establishments, read once a print
// (ReadNames, beside the connections, in the print's snapshot) and shown in the page headers of
// a rendered print.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "krw/export.h"

namespace krw {

struct PartyName {
  std::string name;  // trimmed; empty when the table has none
  std::string cnpj;  // the digits as stored, trimmed; may be empty
};

// What the import's unit table keeps of a unit besides its register row.
struct UnitName {
  std::string description;  // DESC_UNID_IMOB, as filed; may be empty
  std::string contract;     // NUM_CONT, as filed; may be empty
};

class KRW_HOST_API NameTable {
 public:
  // The first name given for a code counts.
  void AddCompany(int64_t company, PartyName name);
  void AddEstab(int64_t company, int64_t estab, PartyName name);
  void AddUnit(int64_t company, int64_t estab, int64_t unit, UnitName name);

  // Null when the table gives the code no name.
  const PartyName* Company(int64_t company) const noexcept;
  // `estab` as the page header got it: an integer text (blanks around it and a sign allowed,
  // "007" is 7) names a code; any other text names none.
  const PartyName* Estab(int64_t company, std::string_view estab) const noexcept;
  // Null when the import's unit table does not hold the unit (or there is no such table).
  const UnitName* Unit(int64_t company, std::string_view estab, int64_t unit) const noexcept;

 private:
  std::map<int64_t, PartyName> companies_;
  std::map<std::pair<int64_t, int64_t>, PartyName> estabs_;
  std::map<std::tuple<int64_t, int64_t, int64_t>, UnitName> units_;
};

}  // namespace krw
