// The returns book's tables as the import and the book's commands share them.

#include "import/book_store.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "import/efd_layout.h"
#include "import/schema_sql.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw::import {

// RemoveMonths passes this list to LockTables as it stands, so a table that a removal newly writes
// to has to be added here too.
const char* const kWrittenTables =
    "EMPRESA, ESTABELECIMENTO, EFDUNIDIMOBILIARIA, EFDUNIDIMOBVENDIDA, EFDUNIDIMOBCUSTOINC, "
    "EFDUNIDIMOBCUSTOORC, EFDIMPORTUNIDADE, EFDLIVRO, EFDLIVROF200, EFDLIVROF205, EFDLIVROF210, "
    "EFDLIVROAVISO";

// Edits the schema text in place: "CREATE TABLE X" becomes "CREATE TABLE IF NOT EXISTS X". Only
// these two exact spellings are matched, so a statement such as CREATE UNIQUE INDEX would pass
// unchanged. A table that already exists is left as it is, even if its columns differ from the
// schema's.
std::string SchemaIfMissing() {
  std::string sql = kSchemaSql;
  for (const std::string_view create : {"CREATE TABLE ", "CREATE INDEX "}) {
    for (std::size_t at = sql.find(create); at != std::string::npos;
         at = sql.find(create, at + create.size())) {
      sql.insert(at + create.size(), "IF NOT EXISTS ");
    }
  }
  return sql;
}

std::string ImportTime() {
  std::time_t seconds = 0;
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  // An empty variable counts as unset, and the clock is used.
  if (epoch != nullptr && *epoch != '\0') {
    seconds = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
  } else {
    seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  }
  const auto point = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  // Rounding down to the day leaves a time of day that is never negative, even before 1970. For
  // 90061 seconds, the day is 1970-01-02 and the rest is 01:01:01.
  const auto day = std::chrono::floor<std::chrono::days>(point);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(point - day);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// The slashes keep the numbers apart: 1/23/4 and 12/3/4 would be the same text without them.
std::string UnitKey(int64_t company, int64_t establishment, int64_t unit) {
  return std::to_string(company) + "/" + std::to_string(establishment) + "/" + std::to_string(unit);
}

int64_t CurrentEntry(data::ImportConnection& db, int64_t company, const std::string& month) {
  const auto select = db.Prepare(
      "SELECT MAX(IDLIVRO) FROM EFDLIVRO WHERE CODIGOEMPRESA = ? AND COMPETENCIA = ? AND "
      "SITUACAO = ?");
  select->BindInteger(0, company);
  select->BindText(1, month);
  select->BindText(2, kCurrent);
  int64_t entry = 0;
  while (select->Step()) {
    // MAX returns one row even when nothing matches, with NULL in it; that case leaves `entry` at
    // 0. If several entries matched, the highest number would win.
    if (!select->ColumnIsNull(0)) entry = select->ColumnInteger(0);
  }
  return entry;
}

namespace {

// ", FIELD, ..." of a layout's fields after REG: the kept records' columns.
std::string ColumnList(const RecordLayout& layout) {
  std::string list;
  // Layout fields are numbered from 1 and the first is REG, which has no column, so the list
  // starts at 2. ReadRecord relies on this same order.
  for (std::size_t number = 2; number <= layout.FieldCount(); ++number) {
    list += std::string(", ") + layout.Name(number);
  }
  return list;
}

// The fields of a kept record: REG, then the columns from `first` on.
FiledRecord ReadRecord(const data::ImportStatement& row, const char* reg, int line_column,
                       int first, std::size_t fields) {
  FiledRecord record;
  record.line = row.ColumnInteger(line_column);
  record.fields.reserve(fields);
  record.fields.emplace_back(reg);
  // Field 0 is REG, so field i sits in column `first` + i - 1. For an F200 read with `first` 4,
  // field 1 comes from column 4, just after the line number and the three key columns.
  for (std::size_t i = 1; i < fields; ++i) {
    record.fields.push_back(row.ColumnText(first + static_cast<int>(i) - 1));
  }
  return record;
}

}  // namespace

// Works in three passes: the entry's file and month, then its F200 records, each opening a unit,
// then the F205 and F210 records, hung on their unit through the F200 line number they carry.
std::vector<FiledUnitMonth> LoadUnits(data::ImportConnection& db, int64_t entry) {
  std::string file, month;
  {
    const auto select = db.Prepare("SELECT ARQUIVO, COMPETENCIA FROM EFDLIVRO WHERE IDLIVRO = ?");
    select->BindInteger(0, entry);
    while (select->Step()) {
      file = select->ColumnText(0);
      month = select->ColumnText(1);
    }
  }
  // "2024-03-01" gives 2024 and 3; a text too short to hold a month gives 0 for both.
  const int year = month.size() >= 7 ? std::atoi(month.substr(0, 4).c_str()) : 0;
  const int month_number = month.size() >= 7 ? std::atoi(month.substr(5, 2).c_str()) : 0;
  std::vector<FiledUnitMonth> units;
  std::map<int64_t, std::size_t> by_line;
  const auto f200 =
      db.Prepare("SELECT LINHA, CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB" + ColumnList(kF200) +
                 " FROM EFDLIVROF200 WHERE IDLIVRO = ? ORDER BY LINHA");
  f200->BindInteger(0, entry);
  while (f200->Step()) {
    FiledUnitMonth& unit = units.emplace_back();
    unit.unit_key = UnitKey(f200->ColumnInteger(1), f200->ColumnInteger(2), f200->ColumnInteger(3));
    unit.year = year;
    unit.month = month_number;
    unit.file = file;
    unit.f200 = ReadRecord(*f200, "F200", 0, 4, kF200.FieldCount());
    // The position is kept rather than a pointer, because the vector may move its elements as it
    // grows.
    by_line[unit.f200.line] = units.size() - 1;
  }
  for (const bool incurred : {true, false}) {
    const RecordLayout& layout = incurred ? kF205 : kF210;
    const auto children = db.Prepare("SELECT LINHA, LINHAF200" + ColumnList(layout) + " FROM " +
                                     (incurred ? "EFDLIVROF205" : "EFDLIVROF210") +
                                     " WHERE IDLIVRO = ? ORDER BY LINHA");
    children->BindInteger(0, entry);
    while (children->Step()) {
      const auto parent = by_line.find(children->ColumnInteger(1));
      // A child whose LINHAF200 matches no F200 line of this entry is left out of the result.
      if (parent == by_line.end()) continue;
      FiledRecord record = ReadRecord(*children, layout.reg, 0, 2, layout.FieldCount());
      FiledUnitMonth& unit = units[parent->second];
      if (incurred) {
        // A unit holds one F205, so a second one for the same F200 line would replace the first,
        // whereas F210 records add up in line order.
        unit.f205 = std::move(record);
      } else {
        unit.f210.push_back(std::move(record));
      }
    }
  }
  return units;
}

FiledRecord Load0000(data::ImportConnection& db, int64_t entry, std::string& file) {
  FiledRecord record;
  record.line = 1;
  const auto select = db.Prepare("SELECT REGISTRO0000, ARQUIVO FROM EFDLIVRO WHERE IDLIVRO = ?");
  select->BindInteger(0, entry);
  while (select->Step()) {
    const std::string line = select->ColumnText(0);
    file = select->ColumnText(1);
    std::size_t start = 0;
    for (;;) {
      const std::size_t bar = line.find('|', start);
      // When no bar is left, the length runs past the end and substr cuts it to the rest of the
      // text, which is the last field. Empty fields are kept, so positions hold: "a||b" gives "a",
      // "" and "b".
      record.fields.push_back(line.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  return record;
}

// Deletes first, then numbers the new warnings, then counts, and the order matters: the numbering
// looks at the rows that survived the delete, and the count at survivors and new rows together. An
// empty list is a valid call that only clears.
void StoreWarnings(data::ImportConnection& db, int64_t entry,
                   const std::vector<CheckWarning>& warnings, bool carry_over_only) {
  const auto remove = db.Prepare(std::string("DELETE FROM EFDLIVROAVISO WHERE IDLIVRO = ?") +
                                 (carry_over_only ? " AND REGRA LIKE 'M%'" : ""));
  remove->BindInteger(0, entry);
  remove->Execute();
  // Numbering goes on after the largest ORDEM left. If warnings up to 7 survive, the first new one
  // gets 8; if none does, it gets 1.
  int64_t order = 0;
  const auto largest = db.Prepare("SELECT MAX(ORDEM) FROM EFDLIVROAVISO WHERE IDLIVRO = ?");
  largest->BindInteger(0, entry);
  while (largest->Step()) {
    if (!largest->ColumnIsNull(0)) order = largest->ColumnInteger(0);
  }
  if (!warnings.empty()) {
    const auto insert = db.Prepare(
        "INSERT INTO EFDLIVROAVISO (IDLIVRO, ORDEM, LINHA, REGISTRO, CAMPO, ENCONTRADO, "
        "ESPERADO, REGRA) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const CheckWarning& w : warnings) {
      insert->BindInteger(0, entry);
      insert->BindInteger(1, ++order);
      insert->BindInteger(2, w.line);
      insert->BindText(3, w.record);
      insert->BindText(4, w.field);
      insert->BindText(5, w.found);
      insert->BindText(6, w.expected);
      insert->BindText(7, w.rule);
      insert->Execute();
    }
  }
  // The count is taken from the table, not from `warnings`, because after a carry-over recheck the
  // warnings of the other rules are still there.
  const auto count = db.Prepare(
      "UPDATE EFDLIVRO SET AVISOS = (SELECT COUNT(*) FROM EFDLIVROAVISO WHERE IDLIVRO = ?) "
      "WHERE IDLIVRO = ?");
  count->BindInteger(0, entry);
  count->BindInteger(1, entry);
  count->Execute();
}

void RecheckCarryOver(data::ImportConnection& db, int64_t company, const std::string& month) {
  const int64_t entry = CurrentEntry(db, company, month);
  if (entry == 0) return;
  const int64_t previous = CurrentEntry(db, company, MonthBefore(month));
  std::vector<CheckWarning> warnings;
  // Without a current previous month the list stays empty, and storing it still matters: it
  // removes carry-over warnings that were measured against a month now gone.
  if (previous != 0) warnings = CheckCarryOver(LoadUnits(db, previous), LoadUnits(db, entry));
  StoreWarnings(db, entry, warnings, true);
}

// Gathers the digits without the point, then shifts them by powers of ten as text, so no
// floating-point rounding enters. `cents` is written only on success, and CentsOf depends on that
// for its 0.
bool ParseCents(std::string_view text, int64_t& cents) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int exponent = 0;
  const std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    text = text.substr(0, e);
  }
  std::string digits;
  int scale = 0;  // digits after the point
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (point) ++scale;
    } else if ((c == '.' || c == ',') && !point) {
      // A point or a comma may mark the decimals, but only once: "1.129,98" is refused, since a
      // grouping mark cannot be told from a decimal one.
      point = true;
    } else {
      return false;
    }
  }
  if (digits.empty()) return false;
  // value = digits × 10^(exponent − scale); cents = value × 100, rounded half away from zero.
  int shift = exponent - scale + 2;
  // For "1.2e+15" the digits are "12", the scale 1 and the shift 15 - 1 + 2 = 16, so sixteen zeros
  // follow.
  while (shift > 0) {
    digits.push_back('0');
    --shift;
  }
  bool round_up = false;
  if (shift < 0) {
    // The first digit cut off decides the rounding. "1.234" has shift -1, cuts the 4 and keeps 123
    // cents; "0.005" cuts the 5 and rounds up to 1 cent.
    const std::size_t cut = static_cast<std::size_t>(-shift);
    if (cut >= digits.size()) {
      // Here no digit is kept, and only a cut exactly as long as the text can still reach half a
      // cent: "5e-3" gives 1 cent, "5e-4" gives 0.
      round_up = cut == digits.size() && digits[0] >= '5';
      digits = "0";
    } else {
      round_up = digits[digits.size() - cut] >= '5';
      digits.resize(digits.size() - cut);
    }
  }
  const std::size_t first = digits.find_first_not_of('0');
  // Eighteen significant digits fit an int64_t, even after rounding up; leading zeros are not
  // counted.
  if (first != std::string::npos && digits.size() - first > 18) return false;
  int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  if (round_up) ++value;
  // The sign is applied after rounding the magnitude, so "-0.005" becomes -1 cent, away from zero.
  cents = negative ? -value : value;
  return true;
}

int64_t CentsOf(const std::string& text) {
  int64_t cents = 0;
  ParseCents(text, cents);
  return cents;
}

std::string ShownMonth(const std::string& iso) {
  return iso.size() >= 7 ? iso.substr(5, 2) + "/" + iso.substr(0, 4) : iso;
}

std::string FormatCents(int64_t cents, bool thousands) {
  const bool negative = cents < 0;
  // Adding 1 before negating keeps the lowest int64_t from overflowing, as its positive does not
  // fit the type. For -350 this is 349 + 1 = 350.
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(cents + 1)) + 1 : static_cast<uint64_t>(cents);
  const std::string digits = std::to_string(magnitude / 100);
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A point goes in wherever the digits still to come are a multiple of three: in "1129998",
    // before the second digit and before the fifth, giving "1.129.998".
    if (thousands && i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  const unsigned rest = static_cast<unsigned>(magnitude % 100);
  out.push_back(',');
  out.push_back(static_cast<char>('0' + rest / 10));
  out.push_back(static_cast<char>('0' + rest % 10));
  return out;
}

bool HeldByAnother(const EDatabaseError& e) {
  // SQLite's extended result codes keep the primary code in the low byte, so 261, a kind of busy,
  // is also seen as 5.
  const int code = e.Code() & 0xFF;
  return code == 5 || code == 6 ||
         std::string_view(e.what()).find("SQLSTATE 55P03") != std::string_view::npos;
}

std::unique_ptr<data::ImportConnection> OpenBook(const std::string& url, bool write) {
  if (url.empty()) throw Exception("nenhum banco de dados indicado (--db)");
  std::unique_ptr<data::ImportConnection> db;
  if (IsPostgresqlUrl(url)) {
    db = data::OpenPostgresqlForImport(url);
  } else {
    const std::string path = SqlitePathOf(url);
    std::error_code error;
    // With the error_code form, a path that cannot be examined does not throw but counts as not
    // found, and gets the same message.
    if (path.empty() || !std::filesystem::exists(os::PathFromUtf8(path), error)) {
      throw Exception("banco de dados não encontrado: '" + path + "'");
    }
    db = data::OpenSqliteForImport(path);
  }
  if (write) {
    db->Begin();
  } else {
    db->BeginRead();
  }
  // This must follow the start of the transaction, so that tables created here belong to it. On a
  // write they last only if the caller commits, as RemoveMonths does at its end.
  db->ExecuteScript(SchemaIfMissing());
  return db;
}

}  // namespace krw::import
