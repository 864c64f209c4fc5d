// The returns book: its tables read back for the checks and the lists, the warnings stored, and
// the removal of a company's months.

#include "krw/host/returns_book.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "data/import_connection.h"
#include "import/book_store.h"
#include "import/efd_checks.h"
#include "import/schema_sql.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/host/table_sink.h"
#include "krw/platform.h"

namespace krw {
namespace import {

const char* const kWrittenTables =
    "EMPRESA, ESTABELECIMENTO, EFDUNIDIMOBILIARIA, EFDUNIDIMOBVENDIDA, EFDUNIDIMOBCUSTOINC, "
    "EFDUNIDIMOBCUSTOORC, EFDIMPORTUNIDADE, EFDLIVRO, EFDLIVROF200, EFDLIVROF205, EFDLIVROF210, "
    "EFDLIVROAVISO";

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
  if (epoch != nullptr && *epoch != '\0') {
    seconds = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
  } else {
    seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  }
  const auto point = std::chrono::sys_seconds(std::chrono::seconds(seconds));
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

std::string UnitKey(int64_t company, int64_t establishment, int64_t unit) {
  return std::to_string(company) + "/" + std::to_string(establishment) + "/" +
         std::to_string(unit);
}

const std::vector<std::string>& F200Columns() {
  static const std::vector<std::string> kColumns = {
      "REG",          "IND_OPER",       "UNID_IMOB",   "IDENT_EMP",   "DESC_UNID_IMOB",
      "NUM_CONT",     "CPF_CNPJ_ADQU",  "DT_OPER",     "VL_TOT_VEND", "VL_REC_ACUM",
      "VL_TOT_REC",   "CST_PIS",        "VL_BC_PIS",   "ALIQ_PIS",    "VL_PIS",
      "CST_COFINS",   "VL_BC_COFINS",   "ALIQ_COFINS", "VL_COFINS",   "PERC_REC_RECEB",
      "IND_NAT_EMP",  "INF_COMP"};
  return kColumns;
}
const std::vector<std::string>& F205Columns() {
  static const std::vector<std::string> kColumns = {"REG",
                                                    "VL_CUS_INC_ACUM_ANT",
                                                    "VL_CUS_INC_PER_ESC",
                                                    "VL_CUS_INC_ACUM",
                                                    "VL_EXC_BC_CUS_INC_ACUM",
                                                    "VL_BC_CUS_INC",
                                                    "CST_PIS",
                                                    "ALIQ_PIS",
                                                    "VL_CRED_PIS_ACUM",
                                                    "VL_CRED_PIS_DESC_ANT",
                                                    "VL_CRED_PIS_DESC",
                                                    "VL_CRED_PIS_DESC_FUT",
                                                    "CST_COFINS",
                                                    "ALIQ_COFINS",
                                                    "VL_CRED_COFINS_ACUM",
                                                    "VL_CRED_COFINS_DESC_ANT",
                                                    "VL_CRED_COFINS_DESC",
                                                    "VL_CRED_COFINS_DESC_FUT"};
  return kColumns;
}
const std::vector<std::string>& F210Columns() {
  static const std::vector<std::string> kColumns = {
      "REG",     "VL_CUS_ORC",       "VL_EXC",     "VL_CUS_ORC_AJU", "VL_BC_CRED",
      "CST_PIS", "ALIQ_PIS",         "VL_CRED_PIS_UTIL", "CST_COFINS", "ALIQ_COFINS",
      "VL_CRED_COFINS_UTIL"};
  return kColumns;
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
    if (!select->ColumnIsNull(0)) entry = select->ColumnInteger(0);
  }
  return entry;
}

namespace {

std::string ColumnList(const std::vector<std::string>& columns) {
  std::string list;
  for (std::size_t i = 1; i < columns.size(); ++i) list += ", " + columns[i];
  return list;
}

// The fields of a kept record: REG, then the columns from `first` on.
FiledRecord ReadRecord(const data::ImportStatement& row, const char* reg, int line_column,
                       int first, std::size_t fields) {
  FiledRecord record;
  record.line = row.ColumnInteger(line_column);
  record.fields.reserve(fields);
  record.fields.emplace_back(reg);
  for (std::size_t i = 1; i < fields; ++i) {
    record.fields.push_back(row.ColumnText(first + static_cast<int>(i) - 1));
  }
  return record;
}

}  // namespace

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
  const int year = month.size() >= 7 ? std::atoi(month.substr(0, 4).c_str()) : 0;
  const int month_number = month.size() >= 7 ? std::atoi(month.substr(5, 2).c_str()) : 0;
  std::vector<FiledUnitMonth> units;
  std::map<int64_t, std::size_t> by_line;
  const auto f200 = db.Prepare("SELECT LINHA, CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB" +
                               ColumnList(F200Columns()) +
                               " FROM EFDLIVROF200 WHERE IDLIVRO = ? ORDER BY LINHA");
  f200->BindInteger(0, entry);
  while (f200->Step()) {
    FiledUnitMonth& unit = units.emplace_back();
    unit.unit_key =
        UnitKey(f200->ColumnInteger(1), f200->ColumnInteger(2), f200->ColumnInteger(3));
    unit.year = year;
    unit.month = month_number;
    unit.file = file;
    unit.f200 = ReadRecord(*f200, "F200", 0, 4, F200Columns().size());
    by_line[unit.f200.line] = units.size() - 1;
  }
  for (const bool incurred : {true, false}) {
    const std::vector<std::string>& columns = incurred ? F205Columns() : F210Columns();
    const auto children =
        db.Prepare("SELECT LINHA, LINHAF200" + ColumnList(columns) + " FROM " +
                   (incurred ? "EFDLIVROF205" : "EFDLIVROF210") +
                   " WHERE IDLIVRO = ? ORDER BY LINHA");
    children->BindInteger(0, entry);
    while (children->Step()) {
      const auto parent = by_line.find(children->ColumnInteger(1));
      if (parent == by_line.end()) continue;
      FiledRecord record =
          ReadRecord(*children, incurred ? "F205" : "F210", 0, 2, columns.size());
      FiledUnitMonth& unit = units[parent->second];
      if (incurred) {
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
      record.fields.push_back(line.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  return record;
}

void StoreWarnings(data::ImportConnection& db, int64_t entry,
                   const std::vector<CheckWarning>& warnings, bool carry_over_only) {
  const auto remove = db.Prepare(std::string("DELETE FROM EFDLIVROAVISO WHERE IDLIVRO = ?") +
                                 (carry_over_only ? " AND REGRA LIKE 'M%'" : ""));
  remove->BindInteger(0, entry);
  remove->Execute();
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
  if (previous != 0) warnings = CheckCarryOver(LoadUnits(db, previous), LoadUnits(db, entry));
  StoreWarnings(db, entry, warnings, true);
}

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
      point = true;
    } else {
      return false;
    }
  }
  if (digits.empty()) return false;
  // value = digits × 10^(exponent − scale); cents = value × 100, rounded half away from zero.
  int shift = exponent - scale + 2;
  while (shift > 0) {
    digits.push_back('0');
    --shift;
  }
  bool round_up = false;
  if (shift < 0) {
    const std::size_t cut = static_cast<std::size_t>(-shift);
    if (cut >= digits.size()) {
      round_up = cut == digits.size() && digits[0] >= '5';
      digits = "0";
    } else {
      round_up = digits[digits.size() - cut] >= '5';
      digits.resize(digits.size() - cut);
    }
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first != std::string::npos && digits.size() - first > 18) return false;
  int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  if (round_up) ++value;
  cents = negative ? -value : value;
  return true;
}

std::string FormatCents(int64_t cents, bool thousands) {
  const bool negative = cents < 0;
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(cents + 1)) + 1 : static_cast<uint64_t>(cents);
  const std::string digits = std::to_string(magnitude / 100);
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (thousands && i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  const unsigned rest = static_cast<unsigned>(magnitude % 100);
  out.push_back(',');
  out.push_back(static_cast<char>('0' + rest / 10));
  out.push_back(static_cast<char>('0' + rest % 10));
  return out;
}

namespace {

std::string MonthText(int year, int month) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-01", year, month);
  return text;
}

}  // namespace

std::string MonthBefore(const std::string& date) {
  int year = std::atoi(date.substr(0, 4).c_str());
  int month = std::atoi(date.substr(5, 2).c_str()) - 1;
  if (month < 1) {
    month = 12;
    --year;
  }
  return MonthText(year, month);
}

std::string MonthAfter(const std::string& date) {
  int year = std::atoi(date.substr(0, 4).c_str());
  int month = std::atoi(date.substr(5, 2).c_str()) + 1;
  if (month > 12) {
    month = 1;
    ++year;
  }
  return MonthText(year, month);
}

}  // namespace import

namespace {

using data::ImportConnection;
using data::ImportStatement;

bool HeldByAnother(const EDatabaseError& e) {
  const int code = e.Code() & 0xFF;
  return code == 5 || code == 6 ||
         std::string_view(e.what()).find("SQLSTATE 55P03") != std::string_view::npos;
}

// The book's database, in a transaction, with whatever tables it lacked (on a listing the
// transaction is rolled back, so a listing writes nothing). A SQLite file must exist.
std::unique_ptr<ImportConnection> OpenBook(const std::string& url, bool write) {
  if (url.empty()) throw Exception("nenhum banco de dados indicado (--db)");
  std::unique_ptr<ImportConnection> db;
  if (IsPostgresqlUrl(url)) {
    db = data::OpenPostgresqlForImport(url);
  } else {
    const std::string path = SqlitePathOf(url);
    std::error_code error;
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
  db->ExecuteScript(import::SchemaIfMissing());
  return db;
}

// Runs `work` on the book, turning a database another program holds into one clear line.
template <typename Work>
auto WithBook(const std::string& url, bool write, Work work) {
  try {
    std::unique_ptr<ImportConnection> db = OpenBook(url, write);
    return work(*db);
  } catch (const EDatabaseError& e) {
    if (!HeldByAnother(e)) throw;
    throw Exception("o banco de dados '" + (IsPostgresqlUrl(url) ? url : SqlitePathOf(url)) +
                    "' está em uso por outro programa");
  }
}

// 'aaaa-mm-dd...' as "mm/aaaa".
std::string ShownMonth(const std::string& iso) {
  return iso.size() >= 7 ? iso.substr(5, 2) + "/" + iso.substr(0, 4) : iso;
}

int64_t Cents(const std::string& text) {
  int64_t cents = 0;
  import::ParseCents(text, cents);
  return cents;
}

}  // namespace

std::vector<ReturnEntry> ListReturns(const std::string& url, std::optional<int64_t> company) {
  return WithBook(url, false, [&](ImportConnection& db) {
    const auto select = db.Prepare(
        std::string("SELECT IDLIVRO, CODIGOEMPRESA, CNPJ, COMPETENCIA, TIPOESCRIT, "
                    "NUMRECANTERIOR, ARQUIVO, TAMANHO, SHA256, IMPORTADOEM, UNIDADES, QTDF200, "
                    "QTDF205, QTDF210, VLTOTREC, VLPIS, VLCOFINS, AVISOS, SITUACAO FROM EFDLIVRO") +
        (company ? " WHERE CODIGOEMPRESA = ?" : "") +
        " ORDER BY CODIGOEMPRESA, COMPETENCIA, IDLIVRO DESC");
    if (company) select->BindInteger(0, *company);
    std::vector<ReturnEntry> entries;
    while (select->Step()) {
      ReturnEntry& e = entries.emplace_back();
      e.id = select->ColumnInteger(0);
      e.company = select->ColumnInteger(1);
      e.cnpj = select->ColumnText(2);
      e.month = ShownMonth(select->ColumnText(3));
      e.rectifying = select->ColumnText(4) == "1";
      e.previous_receipt = select->ColumnText(5);
      e.file = select->ColumnText(6);
      e.size = select->ColumnInteger(7);
      e.sha256 = select->ColumnText(8);
      std::string at = select->ColumnText(9).substr(0, 19);
      if (at.size() == 19) at[10] = 'T';
      e.imported_at = at + "Z";
      e.units = select->ColumnInteger(10);
      e.f200 = select->ColumnInteger(11);
      e.f205 = select->ColumnInteger(12);
      e.f210 = select->ColumnInteger(13);
      e.total_received = Cents(select->ColumnText(14));
      e.total_pis = Cents(select->ColumnText(15));
      e.total_cofins = Cents(select->ColumnText(16));
      e.warnings = select->ColumnInteger(17);
      e.state = select->ColumnText(18);
    }
    return entries;
  });
}

std::vector<UnitEntry> ListUnits(const std::string& url, int64_t company) {
  return WithBook(url, false, [&](ImportConnection& db) {
    const char* kSold =
        "FROM EFDUNIDIMOBVENDIDA V WHERE V.CODIGOEMPRESA = R.CODIGOEMPRESA AND "
        "V.CODIGOESTAB = R.CODIGOESTAB AND V.NUMCADIMOB = R.NUMCADIMOB";
    const auto select = db.Prepare(
        std::string("SELECT R.NUMCADIMOB, R.CODIGOESTAB, R.IDENTEMP, I.DESCUNIDIMOB, I.NUMCONT, "
                    "COALESCE(I.CPFCNPJADQU, R.CPFCNPJADQU), R.UNIDIMOB, (SELECT "
                    "MIN(V.COMPRECEB) ") +
        kSold + "), (SELECT MAX(V.COMPRECEB) " + kSold +
        ") FROM EFDUNIDIMOBILIARIA R LEFT JOIN EFDIMPORTUNIDADE I ON "
        "I.CODIGOEMPRESA = R.CODIGOEMPRESA AND I.CODIGOESTAB = R.CODIGOESTAB AND "
        "I.NUMCADIMOB = R.NUMCADIMOB WHERE R.CODIGOEMPRESA = ? ORDER BY R.NUMCADIMOB, "
        "R.CODIGOESTAB");
    select->BindInteger(0, company);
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
      u.first_month = ShownMonth(select->ColumnText(7));
      u.last_month = ShownMonth(select->ColumnText(8));
    }
    return units;
  });
}

namespace {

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

std::vector<BookWarning> ListWarnings(const std::string& url, std::optional<int64_t> company) {
  return WithBook(url, false, [&](ImportConnection& db) {
    const auto select = db.Prepare(
        std::string("SELECT L.IDLIVRO, L.CODIGOEMPRESA, L.COMPETENCIA, L.ARQUIVO, W.LINHA, "
                    "W.REGISTRO, W.CAMPO, W.ENCONTRADO, W.ESPERADO, W.REGRA FROM EFDLIVROAVISO W "
                    "JOIN EFDLIVRO L ON L.IDLIVRO = W.IDLIVRO WHERE L.SITUACAO = ?") +
        (company ? " AND L.CODIGOEMPRESA = ?" : "") +
        " ORDER BY L.CODIGOEMPRESA, L.COMPETENCIA, W.ORDEM");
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
      warnings.push_back(ToBookWarning(w, select->ColumnInteger(0), select->ColumnInteger(1),
                                       ShownMonth(select->ColumnText(2))));
    }
    return warnings;
  });
}

std::vector<BookWarning> CheckBook(const std::string& url, std::optional<int64_t> company) {
  return WithBook(url, false, [&](ImportConnection& db) {
    struct Current {
      int64_t entry, company;
      std::string month;
    };
    std::vector<Current> current;
    {
      const auto select = db.Prepare(
          std::string("SELECT IDLIVRO, CODIGOEMPRESA, COMPETENCIA FROM EFDLIVRO WHERE "
                      "SITUACAO = ?") +
          (company ? " AND CODIGOEMPRESA = ?" : "") + " ORDER BY CODIGOEMPRESA, COMPETENCIA");
      select->BindText(0, import::kCurrent);
      if (company) select->BindInteger(1, *company);
      while (select->Step()) {
        current.push_back({select->ColumnInteger(0), select->ColumnInteger(1),
                           select->ColumnText(2).substr(0, 10)});
      }
    }
    std::vector<BookWarning> out;
    std::vector<import::FiledUnitMonth> previous;
    const Current* previous_entry = nullptr;
    for (const Current& c : current) {
      std::string file;
      const import::FiledRecord record_0000 = import::Load0000(db, c.entry, file);
      std::vector<import::FiledUnitMonth> units = import::LoadUnits(db, c.entry);
      std::vector<import::CheckWarning> warnings = import::CheckReturn(file, record_0000, units);
      if (previous_entry != nullptr && previous_entry->company == c.company &&
          previous_entry->month == import::MonthBefore(c.month)) {
        std::vector<import::CheckWarning> carried = import::CheckCarryOver(previous, units);
        warnings.insert(warnings.end(), carried.begin(), carried.end());
      }
      for (const import::CheckWarning& w : warnings) {
        out.push_back(ToBookWarning(w, c.entry, c.company, ShownMonth(c.month)));
      }
      previous = std::move(units);
      previous_entry = &c;
    }
    return out;
  });
}

std::vector<RemovedMonth> RemoveMonths(const std::string& url, int64_t company,
                                       const std::vector<std::string>& months) {
  std::set<std::string> wanted;  // 'aaaa-mm-01'
  for (const std::string& month : months) {
    const bool form = month.size() == 7 && month[2] == '/' &&
                      std::all_of(month.begin(), month.end(), [](char c) {
                        return (c >= '0' && c <= '9') || c == '/';
                      });
    const int number = form ? std::atoi(month.substr(0, 2).c_str()) : 0;
    if (!form || number < 1 || number > 12 || month.find('/', 3) != std::string::npos) {
      throw Exception("mês inválido: '" + month + "' (use MM/AAAA)");
    }
    wanted.insert(month.substr(3, 4) + "-" + month.substr(0, 2) + "-01");
  }
  if (wanted.empty()) throw Exception("nenhum mês a remover (--month MM/AAAA)");
  return WithBook(url, true, [&](ImportConnection& db) {
    db.LockTables(import::kWrittenTables);
    std::vector<RemovedMonth> removed;
    std::set<std::pair<int64_t, int64_t>> units;  // (CODIGOESTAB, NUMCADIMOB) of the rows removed
    for (const std::string& month : wanted) {
      const std::string next = import::MonthAfter(month);
      RemovedMonth r;
      r.company = company;
      r.month = ShownMonth(month);
      const int64_t entry = import::CurrentEntry(db, company, month);
      if (entry != 0) {
        const auto file = db.Prepare("SELECT ARQUIVO FROM EFDLIVRO WHERE IDLIVRO = ?");
        file->BindInteger(0, entry);
        while (file->Step()) r.file = file->ColumnText(0);
      }
      {
        const auto sold = db.Prepare(
            "SELECT CODIGOESTAB, NUMCADIMOB, VLTOTREC, VLPIS, VLCOFINS FROM EFDUNIDIMOBVENDIDA "
            "WHERE CODIGOEMPRESA = ? AND COMPRECEB >= ? AND COMPRECEB < ?");
        sold->BindInteger(0, company);
        sold->BindText(1, month);
        sold->BindText(2, next);
        while (sold->Step()) {
          ++r.f200;
          units.emplace(sold->ColumnInteger(0), sold->ColumnInteger(1));
          r.total_received += Cents(sold->ColumnText(2));
          r.total_pis += Cents(sold->ColumnText(3));
          r.total_cofins += Cents(sold->ColumnText(4));
        }
      }
      for (const char* table : {"EFDUNIDIMOBCUSTOINC", "EFDUNIDIMOBCUSTOORC"}) {
        const auto count = db.Prepare(std::string("SELECT COUNT(*) FROM ") + table +
                                      " WHERE CODIGOEMPRESA = ? AND COMPRECEB >= ? AND "
                                      "COMPRECEB < ?");
        count->BindInteger(0, company);
        count->BindText(1, month);
        count->BindText(2, next);
        while (count->Step()) {
          (std::string_view(table) == "EFDUNIDIMOBCUSTOINC" ? r.f205 : r.f210) = count->ColumnInteger(0);
        }
      }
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
        if (units.count(key) != 0 && wanted.count(identity->ColumnText(2).substr(0, 10)) != 0) {
          stale.insert(key);
        }
      }
    }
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
        if (stale.count(key) == 0 || latest_values.count(key) != 0) continue;
        std::vector<std::string>& values = latest_values[key];
        for (int i = 2; i < 8; ++i) values.push_back(remaining->ColumnText(i));
      }
    }
    std::unique_ptr<ImportStatement> update, identity;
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

namespace {

std::size_t CodePoints(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// A table of texts: the CSV of the contract (byte-order mark, `;`, CR LF), or columns padded to
// their widest text, numbers to the right.
std::string Table(const std::vector<std::string>& header,
                  const std::vector<std::vector<std::string>>& rows,
                  const std::vector<bool>& right, bool csv) {
  std::string out;
  if (csv) {
    out = "\xEF\xBB\xBF";
    auto line = [&](const std::vector<std::string>& cells) {
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out.push_back(';');
        table::AppendCsvField(out, cells[i], ';');
      }
      out += "\r\n";
    };
    line(header);
    for (const auto& row : rows) line(row);
    return out;
  }
  std::vector<std::size_t> widths(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) widths[i] = CodePoints(header[i]);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], CodePoints(row[i]));
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string pad(widths[i] - CodePoints(cells[i]), ' ');
      if (i > 0) text += "  ";
      text += right[i] ? pad + cells[i] : cells[i] + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  };
  line(header);
  for (const auto& row : rows) line(row);
  return out;
}

}  // namespace

std::string FormatReturns(const std::vector<ReturnEntry>& entries, bool csv) {
  std::vector<std::string> header = {"empresa", "cnpj",     "mes",        "tipo",   "arquivo",
                                     "sha256",  "importado_em", "unidades", "f200",   "f205",
                                     "f210",    "vl_tot_rec",   "vl_pis",   "vl_cofins", "avisos",
                                     "situacao"};
  std::vector<bool> right = {true,  false, false, false, false, false, false, true,
                             true,  true,  true,  true,  true,  true,  true,  false};
  std::vector<std::vector<std::string>> rows;
  for (const ReturnEntry& e : entries) {
    rows.push_back({std::to_string(e.company), e.cnpj, e.month,
                    e.rectifying ? "retificadora" : "original", e.file, e.sha256, e.imported_at,
                    std::to_string(e.units), std::to_string(e.f200), std::to_string(e.f205),
                    std::to_string(e.f210), import::FormatCents(e.total_received, !csv),
                    import::FormatCents(e.total_pis, !csv),
                    import::FormatCents(e.total_cofins, !csv), std::to_string(e.warnings),
                    e.state});
  }
  if (!csv) {
    // The fingerprint is for the CSV; the table stays readable on a terminal.
    header.erase(header.begin() + 5);
    right.erase(right.begin() + 5);
    for (auto& row : rows) row.erase(row.begin() + 5);
  }
  return Table(header, rows, right, csv);
}

std::string FormatUnits(const std::vector<UnitEntry>& units, bool csv) {
  const std::vector<std::string> header = {"numcadimob", "estabelecimento", "empreendimento",
                                           "descricao",  "contrato",        "adquirente",
                                           "tipo",       "primeiro_mes",    "ultimo_mes"};
  const std::vector<bool> right = {true, true, false, false, false, false, false, false, false};
  std::vector<std::vector<std::string>> rows;
  for (const UnitEntry& u : units) {
    rows.push_back({std::to_string(u.unit), std::to_string(u.establishment), u.development,
                    u.description, u.contract, u.buyer, u.type, u.first_month, u.last_month});
  }
  return Table(header, rows, right, csv);
}

std::string FormatRemoved(const std::vector<RemovedMonth>& removed, bool csv) {
  if (csv) {
    const std::vector<std::string> header = {"empresa", "mes",  "arquivo",    "f200",  "f205",
                                             "f210",    "vl_tot_rec", "vl_pis", "vl_cofins"};
    std::vector<std::vector<std::string>> rows;
    for (const RemovedMonth& r : removed) {
      rows.push_back({std::to_string(r.company), r.month, r.file, std::to_string(r.f200),
                      std::to_string(r.f205), std::to_string(r.f210),
                      import::FormatCents(r.total_received, false),
                      import::FormatCents(r.total_pis, false),
                      import::FormatCents(r.total_cofins, false)});
    }
    return Table(header, rows, std::vector<bool>(header.size(), false), true);
  }
  std::string out;
  for (const RemovedMonth& r : removed) {
    out += "empresa " + std::to_string(r.company) + ", " + r.month + ": removido" +
           (r.file.empty() ? std::string() : " ('" + r.file + "')") + ", F200 " +
           std::to_string(r.f200) + ", F205 " + std::to_string(r.f205) + ", F210 " +
           std::to_string(r.f210) + ", VL_TOT_REC " + import::FormatCents(r.total_received, true) +
           ", VL_PIS " + import::FormatCents(r.total_pis, true) + ", VL_COFINS " +
           import::FormatCents(r.total_cofins, true) + "\n";
  }
  return out;
}

std::string FormatWarnings(const std::vector<BookWarning>& warnings, bool csv) {
  if (csv) {
    const std::vector<std::string> header = {"empresa", "mes",   "arquivo",    "linha",
                                             "registro", "campo", "regra",      "encontrado",
                                             "esperado"};
    std::vector<std::vector<std::string>> rows;
    for (const BookWarning& w : warnings) {
      rows.push_back({std::to_string(w.company), w.month, w.file, std::to_string(w.line),
                      w.record, w.field, w.rule, w.found, w.expected});
    }
    return Table(header, rows, std::vector<bool>(header.size(), false), true);
  }
  std::string out;
  for (const BookWarning& w : warnings) out += w.text + "\n";
  out += "conferência: " + std::to_string(warnings.size()) +
         (warnings.size() == 1 ? " aviso\n" : " avisos\n");
  return out;
}

}  // namespace krw
