// The returns book listed and checked: its entries, its units, its stored warnings, and the
// checks run again on its current entries.

#include "krw/host/returns_book.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/import_connection.h"
#include "import/book_store.h"
#include "import/efd_checks.h"
#include "krw/platform.h"

namespace krw {

using import::WithBook;

using data::ImportConnection;

namespace {

// The book's entries as ListReturns gives them, with each one's month as stored ('aaaa-mm-01').
struct StoredEntry {
  // The figures handed to callers. Its own `month` is the shown form, which can't be compared with
  // the stored dates.
  ReturnEntry entry;
  // Kept beside the entry because CheckBook compares it with what MonthBefore returns for the next
  // entry's stored month.
  std::string month;
};

// The book's entries, of one company or all, of one state or all: by company and month, the
// newest entry of a month first.
std::vector<StoredEntry> SelectEntries(ImportConnection& db, std::optional<int64_t> company,
                                       const char* state) {
  // The `WHERE 1 = 1` lets each optional filter below be appended with a plain AND, whichever of
  // them are present.
  std::string sql =
      "SELECT IDLIVRO, CODIGOEMPRESA, CNPJ, COMPETENCIA, TIPOESCRIT, NUMRECANTERIOR, ARQUIVO, "
      "TAMANHO, SHA256, IMPORTADOEM, UNIDADES, QTDF200, QTDF205, QTDF210, VLTOTREC, VLPIS, "
      "VLCOFINS, AVISOS, SITUACAO FROM EFDLIVRO WHERE 1 = 1";
  if (state != nullptr) sql += " AND SITUACAO = ?";
  if (company) sql += " AND CODIGOEMPRESA = ?";
  const auto select = db.Prepare(sql + " ORDER BY CODIGOEMPRESA, COMPETENCIA, IDLIVRO DESC");
  // Parameters count from 0 and must be bound in the order their filters were appended, state
  // before company. With no state the company takes index 0, otherwise index 1.
  int next = 0;
  if (state != nullptr) select->BindText(next++, state);
  if (company) select->BindInteger(next++, *company);
  std::vector<StoredEntry> entries;
  while (select->Step()) {
    StoredEntry& stored = entries.emplace_back();
    // Only the ten characters of the date are kept, so a time part after it can't upset the
    // comparison of months in CheckBook.
    stored.month = select->ColumnText(3).substr(0, 10);
    ReturnEntry& e = stored.entry;
    e.id = select->ColumnInteger(0);
    e.company = select->ColumnInteger(1);
    e.cnpj = select->ColumnText(2);
    e.month = import::ShownMonth(stored.month);
    e.rectifying = select->ColumnText(4) == "1";
    e.previous_receipt = select->ColumnText(5);
    e.file = select->ColumnText(6);
    e.size = select->ColumnInteger(7);
    e.sha256 = select->ColumnText(8);
    // Cut to the seconds, then given its ISO form: '2024-03-05 10:20:30.125' becomes
    // '2024-03-05T10:20:30Z'. The hour itself isn't converted, so the stored time is taken as UTC.
    // The length test keeps the write to position 10 inside the text.
    std::string at = select->ColumnText(9).substr(0, 19);
    if (at.size() == 19) at[10] = 'T';
    e.imported_at = at + "Z";
    e.units = select->ColumnInteger(10);
    e.f200 = select->ColumnInteger(11);
    e.f205 = select->ColumnInteger(12);
    e.f210 = select->ColumnInteger(13);
    e.total_received = import::CentsOf(select->ColumnText(14));
    e.total_pis = import::CentsOf(select->ColumnText(15));
    e.total_cofins = import::CentsOf(select->ColumnText(16));
    e.warnings = select->ColumnInteger(17);
    e.state = select->ColumnText(18);
  }
  return entries;
}

}  // namespace

// Passes no state, so replaced entries are listed along with current ones, in SelectEntries'
// order: within a month the newest comes first. The stored month is dropped here, and each entry
// can be moved out because the selected rows are discarded afterwards.
std::vector<ReturnEntry> ListReturns(const std::string& url, std::optional<int64_t> company) {
  return WithBook(url, false, [&](ImportConnection& db) {
    std::vector<ReturnEntry> entries;
    for (StoredEntry& stored : SelectEntries(db, company, nullptr)) {
      entries.push_back(std::move(stored.entry));
    }
    return entries;
  });
}

// Starts from the register, so a unit with no identity row or no sold rows is still listed. The
// buyer comes from the identity row when it has one there, else from the register.
std::vector<UnitEntry> ListUnits(const std::string& url, int64_t company) {
  return WithBook(url, false, [&](ImportConnection& db) {
    // The first and last month of each unit's sold rows, in one pass over the company's rows.
    const auto select = db.Prepare(
        "SELECT R.NUMCADIMOB, R.CODIGOESTAB, R.IDENTEMP, I.DESCUNIDIMOB, I.NUMCONT, "
        "COALESCE(I.CPFCNPJADQU, R.CPFCNPJADQU), R.UNIDIMOB, V.PRIMEIRO, V.ULTIMO "
        "FROM EFDUNIDIMOBILIARIA R LEFT JOIN EFDIMPORTUNIDADE I ON "
        "I.CODIGOEMPRESA = R.CODIGOEMPRESA AND I.CODIGOESTAB = R.CODIGOESTAB AND "
        "I.NUMCADIMOB = R.NUMCADIMOB LEFT JOIN (SELECT CODIGOESTAB, NUMCADIMOB, "
        "MIN(COMPRECEB) AS PRIMEIRO, MAX(COMPRECEB) AS ULTIMO FROM EFDUNIDIMOBVENDIDA WHERE "
        "CODIGOEMPRESA = ? GROUP BY CODIGOESTAB, NUMCADIMOB) V ON V.CODIGOESTAB = R.CODIGOESTAB "
        "AND V.NUMCADIMOB = R.NUMCADIMOB WHERE R.CODIGOEMPRESA = ? ORDER BY R.NUMCADIMOB, "
        "R.CODIGOESTAB");
    // The company is bound twice: first for the grouped subquery over the sold rows, then for the
    // register. The join to that subquery matches only establishment and unit, so without its own
    // filter it would mix in other companies' months.
    select->BindInteger(0, company);
    select->BindInteger(1, company);
    std::vector<UnitEntry> units;
    while (select->Step()) {
      UnitEntry& u = units.emplace_back();
      u.unit = select->ColumnInteger(0);
      u.establishment = select->ColumnInteger(1);
      u.development = select->ColumnText(2);
      u.description = select->ColumnText(3);
      u.contract = select->ColumnText(4);
      u.buyer = select->ColumnText(5);
      u.type = select->ColumnText(6);
      // Both months are NULL in the result for a unit without sold rows, since the subquery has no
      // group for it.
      u.first_month = import::ShownMonth(select->ColumnText(7));
      u.last_month = import::ShownMonth(select->ColumnText(8));
    }
    return units;
  });
}

namespace {

// Shared by stored and freshly computed warnings, so that both get their text from FormatWarning
// and read alike. `month` must already be in its shown form, as it is copied unchanged.
BookWarning ToBookWarning(const import::CheckWarning& w, int64_t entry, int64_t company,
                          const std::string& month) {
  BookWarning b;
  b.entry = entry;
  b.company = company;
  b.month = month;
  b.file = w.file;
  b.line = w.line;
  b.record = w.record;
  b.field = w.field;
  b.rule = w.rule;
  b.found = w.found;
  b.expected = w.expected;
  b.text = import::FormatWarning(w);
  return b;
}

}  // namespace

// Reads the warnings kept in the book without running any check; CheckBook is the one that
// computes them again. Warnings of replaced entries are left out by the state filter.
std::vector<BookWarning> ListWarnings(const std::string& url, std::optional<int64_t> company) {
  return WithBook(url, false, [&](ImportConnection& db) {
    const auto select = db.Prepare(
        std::string("SELECT L.IDLIVRO, L.CODIGOEMPRESA, L.COMPETENCIA, L.ARQUIVO, W.LINHA, "
                    "W.REGISTRO, W.CAMPO, W.ENCONTRADO, W.ESPERADO, W.REGRA FROM EFDLIVROAVISO W "
                    "JOIN EFDLIVRO L ON L.IDLIVRO = W.IDLIVRO WHERE L.SITUACAO = ?") +
        (company ? " AND L.CODIGOEMPRESA = ?" : "") +
        " ORDER BY L.CODIGOEMPRESA, L.COMPETENCIA, W.ORDEM");
    // The state's placeholder is always in the statement and comes first, so the company, when
    // given, is always index 1.
    select->BindText(0, import::kCurrent);
    if (company) select->BindInteger(1, *company);
    std::vector<BookWarning> warnings;
    while (select->Step()) {
      import::CheckWarning w;
      w.file = select->ColumnText(3);
      w.line = select->ColumnInteger(4);
      w.record = select->ColumnText(5);
      w.field = select->ColumnText(6);
      w.found = select->ColumnText(7);
      w.expected = select->ColumnText(8);
      w.rule = select->ColumnText(9);
      // The joined row carries the month as stored, so it is converted here; CheckBook passes one
      // that SelectEntries has already converted.
      warnings.push_back(ToBookWarning(w, select->ColumnInteger(0), select->ColumnInteger(1),
                                       import::ShownMonth(select->ColumnText(2))));
    }
    return warnings;
  });
}

// Rebuilds each current entry's records from the book and checks them afresh, returning the
// warnings instead of the stored ones. It relies on SelectEntries' order by company and month,
// which puts a month right after the one before it.
std::vector<BookWarning> CheckBook(const std::string& url, std::optional<int64_t> company) {
  return WithBook(url, false, [&](ImportConnection& db) {
    const std::vector<StoredEntry> current = SelectEntries(db, company, import::kCurrent);
    std::vector<BookWarning> out;
    std::vector<import::FiledUnitMonth> previous;
    // Points into `current`, which is const and outlives the loop, so the address stays good from
    // one pass to the next.
    const StoredEntry* previous_entry = nullptr;
    for (const StoredEntry& c : current) {
      std::string file;
      const import::FiledRecord record_0000 = import::Load0000(db, c.entry.id, file);
      std::vector<import::FiledUnitMonth> units = import::LoadUnits(db, c.entry.id);
      std::vector<import::CheckWarning> warnings = import::CheckReturn(file, record_0000, units);
      // The carry-over check needs two adjacent months of one company. With entries for January,
      // February and April, February is checked against January, but April is not checked against
      // February. Without the company test, one company's first month could be compared with
      // another's last.
      if (previous_entry != nullptr && previous_entry->entry.company == c.entry.company &&
          previous_entry->month == import::MonthBefore(c.month)) {
        std::vector<import::CheckWarning> carried = import::CheckCarryOver(previous, units);
        // Carry-over warnings follow the entry's own and are reported under the later of the two
        // months.
        warnings.insert(warnings.end(), carried.begin(), carried.end());
      }
      for (const import::CheckWarning& w : warnings) {
        out.push_back(ToBookWarning(w, c.entry.id, c.entry.company, c.entry.month));
      }
      // Moved only after both checks have read `units`. It is replaced even when no carry-over
      // check ran, so the next entry is compared with its direct predecessor.
      previous = std::move(units);
      previous_entry = &c;
    }
    return out;
  });
}

}  // namespace krw
