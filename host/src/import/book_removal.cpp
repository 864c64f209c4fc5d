// `krw remove`: a company's months taken out of the detail tables and the book in one
// transaction, the carry-over checks of the months after them run again, and the register of
// the units concerned set back to their latest remaining month.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/import_connection.h"
#include "import/book_store.h"
#include "krw/host/returns_book.h"
#include "krw/platform.h"

namespace krw {

using data::ImportConnection;
using data::ImportStatement;
using import::WithBook;

// The months are checked and normalised before the database is opened, so a bad one costs no
// connection. Inside the transaction each month is counted, then deleted; the checks and the
// register are mended only after the last month is gone, because both depend on what remains.
// Commit is the final step, so an exception anywhere before it commits nothing.
std::vector<RemovedMonth> RemoveMonths(const std::string& url, int64_t company,
                                       const std::vector<std::string>& months) {
  // A set, so a month given twice is removed once; a second pass over it would find nothing left
  // and raise the error for a missing month. Year-first texts also sort by date, which gives the
  // order of the result.
  std::set<std::string> wanted;  // 'aaaa-mm-01'
  for (const std::string& month : months) {
    const bool form = month.size() == 7 && month[2] == '/' &&
                      std::all_of(month.begin(), month.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || c == '/'; });
    const int number = form ? std::atoi(month.substr(0, 2).c_str()) : 0;
    if (!form || number < 1 || number > 12 || month.find('/', 3) != std::string::npos) {
      throw Exception("mês inválido: '" + month + "' (use MM/AAAA)");
    }
    wanted.insert(month.substr(3, 4) + "-" + month.substr(0, 2) + "-01");
  }
  if (wanted.empty()) throw Exception("nenhum mês a remover (--month MM/AAAA)");
  return WithBook(url, true, [&](ImportConnection& db) {
    // The lock comes before the first read, because the figures reported and the rows deleted come
    // from separate statements and have to agree.
    db.LockTables(import::kWrittenTables);
    std::vector<RemovedMonth> removed;
    std::set<std::pair<int64_t, int64_t>> units;  // (CODIGOESTAB, NUMCADIMOB) of the rows removed
    for (const std::string& month : wanted) {
      // The first day of the next month closes a half-open range, `>= month` and `< next`, so the
      // length of the month never matters.
      const std::string next = import::MonthAfter(month);
      RemovedMonth r;
      r.company = company;
      r.month = import::ShownMonth(month);
      // 0 means that the book has no current entry for the month. Its detail rows are still
      // counted and deleted; only the steps on the book's own tables are skipped.
      const int64_t entry = import::CurrentEntry(db, company, month);
      if (entry != 0) {
        const auto file = db.Prepare("SELECT ARQUIVO FROM EFDLIVRO WHERE IDLIVRO = ?");
        file->BindInteger(0, entry);
        while (file->Step()) r.file = file->ColumnText(0);
      }
      {
        // Rows are read one by one instead of summed in SQL: the amounts add up as whole cents,
        // and the unit of each row is needed later to find the registers concerned. This has to
        // run before the deletes below.
        const auto sold = db.Prepare(
            "SELECT CODIGOESTAB, NUMCADIMOB, VLTOTREC, VLPIS, VLCOFINS FROM EFDUNIDIMOBVENDIDA "
            "WHERE CODIGOEMPRESA = ? AND COMPRECEB >= ? AND COMPRECEB < ?");
        sold->BindInteger(0, company);
        sold->BindText(1, month);
        sold->BindText(2, next);
        while (sold->Step()) {
          ++r.f200;
          units.emplace(sold->ColumnInteger(0), sold->ColumnInteger(1));
          r.total_received += import::CentsOf(sold->ColumnText(2));
          r.total_pis += import::CentsOf(sold->ColumnText(3));
          r.total_cofins += import::CentsOf(sold->ColumnText(4));
        }
      }
      for (const char* table : {"EFDUNIDIMOBCUSTOINC", "EFDUNIDIMOBCUSTOORC"}) {
        // A table name cannot be a bound parameter, so it is joined into the text; it comes only
        // from the fixed list in the loop.
        const auto count = db.Prepare(std::string("SELECT COUNT(*) FROM ") + table +
                                      " WHERE CODIGOEMPRESA = ? AND COMPRECEB >= ? AND "
                                      "COMPRECEB < ?");
        count->BindInteger(0, company);
        count->BindText(1, month);
        count->BindText(2, next);
        while (count->Step()) {
          (std::string_view(table) == "EFDUNIDIMOBCUSTOINC" ? r.f205 : r.f210) =
              count->ColumnInteger(0);
        }
      }
      // One kind of row is enough for the month to count as present. A missing month ends the
      // whole request: with 01/2024 deleted above and 02/2024 absent, Commit is not reached for
      // either.
      if (entry == 0 && r.f200 == 0 && r.f205 == 0 && r.f210 == 0) {
        throw Exception("a empresa " + std::to_string(company) + " não tem o mês " + r.month +
                        " no banco de dados; nada foi removido");
      }
      for (const char* table :
           {"EFDUNIDIMOBVENDIDA", "EFDUNIDIMOBCUSTOINC", "EFDUNIDIMOBCUSTOORC"}) {
        const auto remove = db.Prepare(std::string("DELETE FROM ") + table +
                                       " WHERE CODIGOEMPRESA = ? AND COMPRECEB >= ? AND "
                                       "COMPRECEB < ?");
        remove->BindInteger(0, company);
        remove->BindText(1, month);
        remove->BindText(2, next);
        remove->Execute();
      }
      if (entry != 0) {
        for (const char* table : {"EFDLIVROF200", "EFDLIVROF205", "EFDLIVROF210"}) {
          const auto remove =
              db.Prepare(std::string("DELETE FROM ") + table + " WHERE IDLIVRO = ?");
          remove->BindInteger(0, entry);
          remove->Execute();
        }
        // The entry's own row stays in EFDLIVRO with a new state, which hides it from
        // CurrentEntry. The rechecks below rely on that: with months 01 and 02 removed, the
        // recheck of 02 finds no entry and returns, and that of 03 finds no previous month and
        // clears its carry-over warnings.
        const auto mark = db.Prepare("UPDATE EFDLIVRO SET SITUACAO = ? WHERE IDLIVRO = ?");
        mark->BindText(0, import::kRemoved);
        mark->BindInteger(1, entry);
        mark->Execute();
      }
      removed.push_back(std::move(r));
    }
    // The month after each removed one has lost the month its carry-overs are checked against.
    for (const std::string& month : wanted) {
      import::RecheckCarryOver(db, company, import::MonthAfter(month));
    }
    // A unit whose register came from a removed month takes its latest remaining month's values:
    // the units concerned, then one pass over the company's kept F200 records, latest first.
    std::set<std::pair<int64_t, int64_t>> stale;
    {
      const auto identity = db.Prepare(
          "SELECT CODIGOESTAB, NUMCADIMOB, DTINIREGISTRO FROM EFDIMPORTUNIDADE WHERE "
          "CODIGOEMPRESA = ?");
      identity->BindInteger(0, company);
      while (identity->Step()) {
        const std::pair<int64_t, int64_t> key(identity->ColumnInteger(0),
                                              identity->ColumnInteger(1));
        // A register is stale only if the unit lost a sale row here and its values came from a
        // removed month. With months 01 to 03 filed and the register taken from 03, removing 02
        // leaves it alone. The first ten characters drop any time of day, so the text compares
        // with 'aaaa-mm-01'.
        if (units.count(key) != 0 && wanted.count(identity->ColumnText(2).substr(0, 10)) != 0) {
          stale.insert(key);
        }
      }
    }
    // A stale unit with no kept record left gets no entry here, so neither its register nor its
    // DTINIREGISTRO is updated.
    std::map<std::pair<int64_t, int64_t>, std::vector<std::string>> latest_values;
    if (!stale.empty()) {
      const auto remaining = db.Prepare(
          "SELECT F.CODIGOESTAB, F.NUMCADIMOB, F.IDENT_EMP, F.CPF_CNPJ_ADQU, F.DT_OPER, "
          "F.IND_OPER, F.UNID_IMOB, L.COMPETENCIA FROM EFDLIVROF200 F JOIN EFDLIVRO L ON "
          "L.IDLIVRO = F.IDLIVRO WHERE L.SITUACAO = ? AND F.CODIGOEMPRESA = ? ORDER BY "
          "F.CODIGOESTAB, F.NUMCADIMOB, L.COMPETENCIA DESC, L.IDLIVRO DESC, F.LINHA DESC");
      remaining->BindText(0, import::kCurrent);
      remaining->BindInteger(1, company);
      while (remaining->Step()) {
        const std::pair<int64_t, int64_t> key(remaining->ColumnInteger(0),
                                              remaining->ColumnInteger(1));
        // The query sorts each unit's records latest first, so the first one seen wins and the
        // later rows of that unit are skipped.
        if (stale.count(key) == 0 || latest_values.count(key) != 0) continue;
        std::vector<std::string>& values = latest_values[key];
        // Columns 2 to 7 become `values` 0 to 5: the five register fields in the order selected,
        // then COMPETENCIA last.
        for (int i = 2; i < 8; ++i) values.push_back(remaining->ColumnText(i));
      }
    }
    std::unique_ptr<ImportStatement> update, identity;
    // Both statements are prepared once and bound anew for each unit. Each turn binds every
    // parameter, with NULL for an empty text, so no value carries over from the unit before.
    if (!latest_values.empty()) {
      update = db.Prepare(
          "UPDATE EFDUNIDIMOBILIARIA SET IDENTEMP = ?, CPFCNPJADQU = ?, DTOPER = ?, INDOPER = ?, "
          "UNIDIMOB = ? WHERE CODIGOEMPRESA = ? AND CODIGOESTAB = ? AND NUMCADIMOB = ?");
      identity = db.Prepare(
          "UPDATE EFDIMPORTUNIDADE SET DTINIREGISTRO = ? WHERE CODIGOEMPRESA = ? AND "
          "CODIGOESTAB = ? AND NUMCADIMOB = ?");
    }
    for (const auto& [key, values] : latest_values) {
      const auto [establishment, unit] = key;
      // DT_OPER as filed, ddmmaaaa, into the DATE column.
      const std::string& filed = values[2];
      // "15032024" becomes "2024-03-15". A text of any other length gives an empty date, which is
      // stored as NULL below.
      const std::string date = filed.size() == 8 ? filed.substr(4, 4) + "-" + filed.substr(2, 2) +
                                                       "-" + filed.substr(0, 2)
                                                 : std::string();
      const std::string* texts[] = {&values[0], &values[1], &date, &values[3], &values[4]};
      for (int i = 0; i < 5; ++i) {
        if (texts[i]->empty()) {
          update->BindNull(i);
        } else {
          update->BindText(i, *texts[i]);
        }
      }
      update->BindInteger(5, company);
      update->BindInteger(6, establishment);
      update->BindInteger(7, unit);
      update->Execute();
      // The register now records the month its values came from, so a later removal of that month
      // finds the unit stale again.
      const std::string month = values[5].substr(0, 10);
      identity->BindText(0, month);
      identity->BindInteger(1, company);
      identity->BindInteger(2, establishment);
      identity->BindInteger(3, unit);
      identity->Execute();
    }
    db.Commit();
    return removed;
  });
}

}  // namespace krw
