#pragma once

// The returns book's tables as the import and the book's commands share them: the book opened,
// the records kept for an entry read back as the checks take them, the warnings stored for an
// entry, and amounts read back exactly.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/import_connection.h"
#include "import/efd_checks.h"
#include "import/efd_values.h"
#include "krw/host/connection.h"
#include "krw/platform.h"

namespace krw::import {

// The states of an entry, as SITUACAO holds them.
inline constexpr const char* kCurrent = "vigente";
inline constexpr const char* kReplaced = "substituida";
inline constexpr const char* kRemoved = "removida";

// The checks' identity of a unit: equal texts, the same unit.
std::string UnitKey(int64_t company, int64_t establishment, int64_t unit);

// The current entry of a company's month ('aaaa-mm-01'), or 0.
int64_t CurrentEntry(data::ImportConnection& db, int64_t company, const std::string& month);

// The entry's units as filed, in the order of their F200 lines.
std::vector<FiledUnitMonth> LoadUnits(data::ImportConnection& db, int64_t entry);
// The entry's 0000 record as filed, and its file's base name.
FiledRecord Load0000(data::ImportConnection& db, int64_t entry, std::string& file);

// Stores `warnings` as the entry's (replacing every one it had when `carry_over_only` is false,
// else only those of the month-to-month rules) and sets its count.
void StoreWarnings(data::ImportConnection& db, int64_t entry,
                   const std::vector<CheckWarning>& warnings, bool carry_over_only);

// The month-to-month rules of the entry's month against the current month before it, stored as
// the entry's warnings of those rules. For a month whose neighbour changed.
void RecheckCarryOver(data::ImportConnection& db, int64_t company, const std::string& month);

// An amount text of the database ('1129998.05', '1000', '-3.5', '1.2e+15') as exact cents,
// rounded half away from zero; false when it is none.
bool ParseCents(std::string_view text, int64_t& cents);
// ParseCents's cents, 0 for a text that is no amount.
int64_t CentsOf(const std::string& text);
// Cents as pt_BR "#,##0.00" (`thousands`) or "0,00".
std::string FormatCents(int64_t cents, bool thousands);

// 'aaaa-mm-dd...' as "mm/aaaa".
std::string ShownMonth(const std::string& iso);

// A database another program holds: SQLite's busy or locked, PostgreSQL's lock not available.
bool HeldByAnother(const EDatabaseError& e);

// The book's database, in a transaction, with whatever tables it lacked (on a listing the
// transaction is rolled back, so a listing writes nothing). A SQLite file must exist.
std::unique_ptr<data::ImportConnection> OpenBook(const std::string& url, bool write);

// Runs `work` on the book, turning a database another program holds into one clear line.
template <typename Work>
auto WithBook(const std::string& url, bool write, Work work) {
  try {
    std::unique_ptr<data::ImportConnection> db = OpenBook(url, write);
    return work(*db);
  } catch (const EDatabaseError& e) {
    if (!HeldByAnother(e)) throw;
    throw Exception("o banco de dados '" + (IsPostgresqlUrl(url) ? url : SqlitePathOf(url)) +
                    "' está em uso por outro programa");
  }
}

}  // namespace krw::import

namespace krw::import {
// The time of an import, 'aaaa-mm-dd hh:mm:ss' UTC: now, or SOURCE_DATE_EPOCH when it is set (so
// that a run can be repeated byte for byte).
std::string ImportTime();
}  // namespace krw::import

namespace krw::import {
// db/schema.sql with IF NOT EXISTS: run on any database, it creates only what is missing.
std::string SchemaIfMissing();
// The tables a run or a removal writes, for ImportConnection::LockTables.
extern const char* const kWrittenTables;
}  // namespace krw::import
