// The company and establishment names of the host's tables, read once a print, in its snapshot.

#include "krw/host/names.h"

#include <charconv>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "text/ascii.h"

namespace krw {

namespace {

// An integer text as a code: optional blanks, an optional sign, digits that fit in 64 bits.
bool ParseCode(std::string_view text, int64_t& code) {
  text = text::TrimView(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, code);
  return ec == std::errc() && ptr == end;
}

PartyName NameAt(const TDataSet& rows, int name_field, int cnpj_field) {
  return PartyName{std::string(text::TrimView(rows.Fields(name_field)->AsString())),
                   std::string(text::TrimView(rows.Fields(cnpj_field)->AsString()))};
}

}  // namespace

void NameTable::AddCompany(int64_t company, PartyName name) {
  companies_.emplace(company, std::move(name));
}

void NameTable::AddEstab(int64_t company, int64_t estab, PartyName name) {
  estabs_.emplace(std::make_pair(company, estab), std::move(name));
}

const PartyName* NameTable::Company(int64_t company) const noexcept {
  const auto found = companies_.find(company);
  return found == companies_.end() ? nullptr : &found->second;
}

void NameTable::AddUnit(int64_t company, int64_t estab, int64_t unit, UnitName name) {
  units_.emplace(std::make_tuple(company, estab, unit), std::move(name));
}

const UnitName* NameTable::Unit(int64_t company, std::string_view estab,
                                int64_t unit) const noexcept {
  int64_t code = 0;
  if (units_.empty() || !ParseCode(estab, code)) return nullptr;
  const auto found = units_.find(std::make_tuple(company, code, unit));
  return found == units_.end() ? nullptr : &found->second;
}

const PartyName* NameTable::Estab(int64_t company, std::string_view estab) const noexcept {
  int64_t code = 0;
  if (!ParseCode(estab, code)) return nullptr;
  const auto found = estabs_.find(std::make_pair(company, code));
  return found == estabs_.end() ? nullptr : &found->second;
}

NameTable ReadNames(HostConnection& connection) {
  NameTable names;
  // A database without the host's company tables prints the codes alone: the tables are asked
  // for first, so that no statement fails (on PostgreSQL a failed one would end the print's read
  // transaction). Any other failure reading them is the print's failure.
  if (connection.HasTable("EMPRESA")) {
    TDataSet rows;
    connection.Query("SELECT CODIGOEMPRESA, NOME, CNPJ FROM EMPRESA", rows);
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const TField* company = rows.Fields(0);
      if (!company->IsNull()) names.AddCompany(company->AsInteger(), NameAt(rows, 1, 2));
    }
  }
  if (connection.HasTable("ESTABELECIMENTO")) {
    TDataSet rows;
    connection.Query("SELECT CODIGOEMPRESA, CODIGOESTAB, NOME, CNPJ FROM ESTABELECIMENTO", rows);
    for (rows.First(); !rows.Eof(); rows.Next()) {
      const TField* company = rows.Fields(0);
      const TField* estab = rows.Fields(1);
      if (company->IsNull() || estab->IsNull()) continue;
      names.AddEstab(company->AsInteger(), estab->AsInteger(), NameAt(rows, 2, 3));
    }
  }
  // The import's unit table keeps each unit's description and contract (the return's
  // DESC_UNID_IMOB and NUM_CONT), which the register row does not.
  if (connection.HasTable("EFDIMPORTUNIDADE")) {
    TDataSet rows;
    connection.Query(
        "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, DESCUNIDIMOB, NUMCONT FROM "
        "EFDIMPORTUNIDADE",
        rows);
    for (rows.First(); !rows.Eof(); rows.Next()) {
      if (rows.Fields(0)->IsNull() || rows.Fields(1)->IsNull() || rows.Fields(2)->IsNull()) {
        continue;
      }
      names.AddUnit(rows.Fields(0)->AsInteger(), rows.Fields(1)->AsInteger(),
                    rows.Fields(2)->AsInteger(),
                    UnitName{std::string(text::TrimView(rows.Fields(3)->AsString())),
                             std::string(text::TrimView(rows.Fields(4)->AsString()))});
    }
  }
  return names;
}

}  // namespace krw
