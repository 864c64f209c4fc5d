// The statement's trace checked against an independent model of its described behaviour, on
// small random databases written to real SQLite files and printed by the real program with
// every list option and a set of filters.
//
// Each database comes from a seed. A failure names the seed, the parameters and the first line
// where the program's trace and the model's differ, with the lines around it, and keeps the
// database file. KRW_MODEL_SEEDS="7,12" runs only those seeds; KRW_MODEL_SEED_COUNT=N runs the
// seeds 1 to N (the default is a handful that stays quick under the sanitizers); KRW_MODEL_KEEP=1
// keeps every database.

#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "krw/host/os.h"
#include "report/model/statement_model.h"
#include "support/fixture_db.h"

namespace {

namespace fs = std::filesystem;
using krw::model::BudgetedCostRow;
using krw::model::IncurredCostRow;
using krw::model::Params;
using krw::model::SoldRow;
using krw::model::Tables;
using krw::model::UnitRow;

// ---------------------------------------------------------------------------------------------
// A small deterministic generator (splitmix64), the same sequence on every platform.

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
  }
  template <class T>
  void Shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1], items[static_cast<std::size_t>(Below(static_cast<int>(i)))]);
    }
  }

 private:
  uint64_t state_;
};

std::string Iso(int year, int month, int day) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

std::string WithTime(const std::string& day, int hour, int minute, int second) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, " %02d:%02d:%02d", hour, minute, second);
  return day + buffer;
}

int DaysOf(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A month counted from January of 2024 (0) onwards, possibly before it.
struct Month {
  int year, month;
};
Month MonthAt(int index) {
  const int shifted = index + 24 * 12;  // keeps the division positive
  return {2024 + shifted / 12 - 24, shifted % 12 + 1};
}

std::optional<double> RandomAmount(Rng& rng) {
  const int kind = rng.Below(100);
  if (kind < 5) return std::nullopt;
  if (kind < 15) return 0.0;
  if (kind < 27) return -static_cast<double>(rng.Below(5000000)) / 100.0;
  if (kind < 32) return static_cast<double>(rng.Below(2000000000)) / 100.0;
  // Up to the column's fifteen digits.
  if (kind < 35) return static_cast<double>(rng.Next() % 1000000000000000ULL) / 100.0;
  return static_cast<double>(rng.Below(20000000)) / 100.0;
}

std::optional<int64_t> RandomCst(Rng& rng) {
  static const std::vector<int> kCodes = {1, 1, 1, 6, 50, 70, 99, -1};
  const int code = rng.Pick(kCodes);
  if (code < 0) return std::nullopt;
  return code;
}

template <class T>
std::optional<T> Optional(Rng& rng, const std::vector<std::optional<T>>& items) {
  return rng.Pick(items);
}

// A date parameter as a user types it: the day of a month, in one of four forms.
struct DateText {
  int year = 0, month = 0, day = 0, form = 0;

  // The text under the pt_BR (day first) or en_US (month first) short date.
  std::string For(bool month_first) const {
    const int first = month_first ? month : day;
    const int second = month_first ? day : month;
    char buffer[64];
    switch (form) {
      case 0:
        std::snprintf(buffer, sizeof buffer, "%d/%d/%04d", first, second, year);
        break;
      case 1:
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d 13:45", first, second, year);
        break;
      case 2:
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d 23:59:59", first, second, year);
        break;
      default:
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", first, second, year);
    }
    return buffer;
  }
};

DateText RandomDateIn(Rng& rng, const Month& m) {
  return {m.year, m.month, 1 + rng.Below(DaysOf(m.year, m.month)), rng.Below(4)};
}

struct Database {
  Tables tables;
  DateText data_inicial;
  DateText data_final;
};

// A few companies and establishments, units (also one registration in two establishments),
// months with none, one or two sold rows, cost rows in months with and without sold rows,
// zero, negative and NULL amounts, one-digit CSTs, NULL texts, dates with a time of day and rows
// just outside the period. Each table is inserted in a shuffled order.
Database Generate(uint64_t seed) {
  Rng rng(seed);
  Database db;
  Tables& t = db.tables;

  // Months counted from January 2024: February of a common year, a period across the turn of
  // the year, February of a leap year, spring, and one ending in December.
  const int first_month = rng.Pick(std::vector<int>{-11, -2, 1, 2, 3, 4, 9});
  const int last_month = rng.Chance(8) ? first_month - 1 : first_month + rng.Below(3);
  db.data_inicial = RandomDateIn(rng, MonthAt(first_month));
  db.data_final = RandomDateIn(rng, MonthAt(last_month));

  const std::vector<std::optional<std::string>> ident_emps = {
      "Residencial Aurora",
      "Edifício Central",
      "Loteamento Serra",
      "Torre \"Sol\" \\ Bloco B",
      std::nullopt,
      "",
      "Vila \xF0\x9F\x8C\xB3 Tab\tLinha\nFim\x01"};
  const std::vector<std::optional<std::string>> ind_opers = {
      "01", "01", "02", "03", "04", "05", "06", "1", std::nullopt, "", "01 "};
  const std::vector<std::optional<std::string>> unid_imobs = {
      "01", "02", "03", "04", "04", "05", "06", "07", "4", std::nullopt, " 04"};
  const std::vector<std::optional<std::string>> buyers = {"12345678909", "98765432100",
                                                          "12345678000195", std::nullopt};
  const std::vector<int64_t> registrations = {5, 101, 102, 103, 104, 105, 106, 120};

  std::vector<int64_t> companies = {1, 2, 3};
  rng.Shuffle(companies);
  companies.resize(static_cast<std::size_t>(1 + rng.Below(2)));
  int64_t sequencia = 0;
  for (int64_t company : companies) {
    std::vector<int64_t> estabs = {1, 2};
    rng.Shuffle(estabs);
    // A single company always changes establishment once.
    estabs.resize(companies.size() == 1 ? 2 : static_cast<std::size_t>(1 + rng.Below(2)));
    for (int64_t estab : estabs) {
      std::vector<int64_t> numbers = registrations;
      rng.Shuffle(numbers);
      numbers.resize(static_cast<std::size_t>(1 + rng.Below(rng.Chance(20) ? 8 : 4)));
      UnitRow previous;
      bool has_previous = false;
      for (int64_t number : numbers) {
        UnitRow unit;
        unit.codigo_empresa = company;
        unit.codigo_estab = estab;
        unit.num_cad_imob = number;
        unit.ident_emp = has_previous && rng.Chance(60) ? previous.ident_emp : rng.Pick(ident_emps);
        unit.ind_oper = has_previous && rng.Chance(50) ? previous.ind_oper : rng.Pick(ind_opers);
        unit.unid_imob = rng.Pick(unid_imobs);
        unit.cpf_cnpj_adqu = rng.Pick(buyers);
        if (!rng.Chance(10)) {
          const std::string day = Iso(2022 + rng.Below(2), 1 + rng.Below(12), 1 + rng.Below(28));
          unit.dt_oper = rng.Chance(20) ? WithTime(day, 9, 30, 0) : day;
        }
        t.units.push_back(unit);
        // Now and then the register holds the same unit twice, the second entry with other
        // texts. Rows with equal sort keys come in the database's order, which on SQLite (an
        // index on the sort keys) is the order of insertion; the model assumes the same.
        if (rng.Chance(7)) {
          UnitRow copy = unit;
          copy.ind_oper = rng.Pick(ind_opers);
          copy.ident_emp = rng.Pick(ident_emps);
          copy.dt_oper = "2020-01-01";
          t.units.push_back(copy);
        }
        previous = unit;
        has_previous = true;

        // Sold rows month by month, from the month before the period to the month after it.
        std::vector<std::string> sold_days;
        for (int index = std::min(first_month, last_month) - 1;
             index <= std::max(first_month, last_month) + 1; ++index) {
          const Month m = MonthAt(index);
          const int roll = rng.Below(100);
          const int count = roll < 40 ? 0 : roll < 85 ? 1 : 2;
          std::string day = Iso(m.year, m.month, 1);
          for (int k = 0; k < count; ++k) {
            SoldRow row;
            row.codigo_empresa = company;
            row.codigo_estab = estab;
            row.num_cad_imob = number;
            if (k == 0 || rng.Chance(40)) {
              const int kind = rng.Below(100);
              if (kind < 65) {
                day = Iso(m.year, m.month, 1);
              } else if (kind < 80) {
                day = Iso(m.year, m.month, 1 + rng.Below(DaysOf(m.year, m.month)));
              } else {
                day = Iso(m.year, m.month, DaysOf(m.year, m.month));
              }
            }
            row.comp_receb = rng.Chance(20) ? WithTime(day, 23, 59, 59) : day;
            row.vl_tot_rec = RandomAmount(rng);
            row.vl_bc = rng.Chance(70) ? row.vl_tot_rec : RandomAmount(rng);
            row.cst_pis = RandomCst(rng);
            row.vl_pis = RandomAmount(rng);
            row.cst_cofins = rng.Chance(70) ? row.cst_pis : RandomCst(rng);
            row.vl_cofins = RandomAmount(rng);
            if (rng.Chance(8)) {
              row.vl_tot_rec = row.vl_bc = row.vl_pis = row.vl_cofins = 0.0;
            }
            t.sold.push_back(row);
            sold_days.push_back(row.comp_receb.substr(0, 10));
          }
        }

        // Cost rows: on the days of sold rows (some with a time of day) and on other days.
        const auto cost_day = [&](const Month& m) {
          std::string day =
              !sold_days.empty() && rng.Chance(65) ? rng.Pick(sold_days) : Iso(m.year, m.month, 1);
          if (rng.Chance(15)) day = WithTime(day, 8, 0, 0);
          return day;
        };
        for (int index = std::min(first_month, last_month) - 1;
             index <= std::max(first_month, last_month) + 1; ++index) {
          const Month m = MonthAt(index);
          const int incurred = rng.Below(100) < 50 ? 0 : rng.Chance(70) ? 1 : 2;
          std::string day = cost_day(m);
          for (int k = 0; k < incurred; ++k) {
            IncurredCostRow row;
            row.codigo_empresa = company;
            row.codigo_estab = estab;
            row.num_cad_imob = number;
            if (k > 0 && rng.Chance(40)) day = cost_day(m);
            row.comp_receb = day;
            row.vl_bc_cus_inc = RandomAmount(rng);
            row.cst_pis = RandomCst(rng);
            row.vl_cred_pis_desc = RandomAmount(rng);
            row.cst_cofins = RandomCst(rng);
            row.vl_cred_cofins_desc = RandomAmount(rng);
            t.incurred.push_back(row);
          }
          const int budgeted = rng.Below(100) < 50 ? 0 : rng.Chance(60) ? 1 : 2;
          day = cost_day(m);
          for (int k = 0; k < budgeted; ++k) {
            BudgetedCostRow row;
            row.codigo_empresa = company;
            row.codigo_estab = estab;
            row.num_cad_imob = number;
            if (k > 0 && rng.Chance(40)) day = cost_day(m);
            row.comp_receb = day;
            row.sequencia = ++sequencia;
            row.vl_cus_orc_aju = RandomAmount(rng);
            row.vl_bc_cred = RandomAmount(rng);
            row.cst_pis = RandomCst(rng);
            row.vl_cred_pis_util = RandomAmount(rng);
            row.cst_cofins = RandomCst(rng);
            row.vl_cred_cofins_util = RandomAmount(rng);
            t.budgeted.push_back(row);
          }
        }
      }
    }
  }
  // Sold rows of a unit the register lacks: never printed.
  SoldRow orphan;
  orphan.codigo_empresa = companies.front();
  orphan.codigo_estab = 1;
  orphan.num_cad_imob = 999;
  orphan.comp_receb = Iso(MonthAt(first_month).year, MonthAt(first_month).month, 1);
  orphan.vl_tot_rec = 10.0;
  t.sold.push_back(orphan);

  rng.Shuffle(t.units);
  rng.Shuffle(t.sold);
  rng.Shuffle(t.incurred);
  rng.Shuffle(t.budgeted);
  return db;
}

// ---------------------------------------------------------------------------------------------
// The SQLite file.

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int64_t value) {
    sqlite3_bind_int64(stmt_, ++index_, value);
    return *this;
  }
  Statement& Bind(const std::string& value) {
    sqlite3_bind_text(stmt_, ++index_, value.c_str(), -1, SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(const std::optional<std::string>& value) {
    return value ? Bind(*value) : BindNull();
  }
  Statement& Bind(const std::optional<int64_t>& value) { return value ? Bind(*value) : BindNull(); }
  Statement& Bind(const std::optional<double>& value) {
    if (!value) return BindNull();
    sqlite3_bind_double(stmt_, ++index_, *value);
    return *this;
  }
  void Run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) {
      throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    index_ = 0;
  }

 private:
  Statement& BindNull() {
    sqlite3_bind_null(stmt_, ++index_);
    return *this;
  }
  sqlite3_stmt* stmt_ = nullptr;
  int index_ = 0;
};

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error != nullptr ? error : "sqlite3_exec";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

void WriteDatabase(const fs::path& path, const Tables& t) {
  fs::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(krw::os::PathToUtf8(path).c_str(), &db) != SQLITE_OK) {
    throw std::runtime_error("sqlite3_open");
  }
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
  Exec(db, krw::test::ReadFile(krw::test::SourcePath("db/schema.sql")));
  Exec(db, "BEGIN");
  {
    Statement unit(db, "INSERT INTO EFDUNIDIMOBILIARIA VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const UnitRow& r : t.units) {
      unit.Bind(r.codigo_empresa).Bind(r.codigo_estab).Bind(r.num_cad_imob).Bind(r.ident_emp);
      unit.Bind(r.cpf_cnpj_adqu).Bind(r.dt_oper).Bind(r.ind_oper).Bind(r.unid_imob).Run();
    }
    Statement sold(db, "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const SoldRow& r : t.sold) {
      sold.Bind(r.codigo_empresa).Bind(r.codigo_estab).Bind(r.num_cad_imob).Bind(r.comp_receb);
      sold.Bind(r.vl_tot_rec).Bind(r.vl_bc).Bind(r.cst_pis).Bind(r.vl_pis).Bind(r.cst_cofins);
      sold.Bind(r.vl_cofins).Run();
    }
    Statement incurred(db, "INSERT INTO EFDUNIDIMOBCUSTOINC VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const IncurredCostRow& r : t.incurred) {
      incurred.Bind(r.codigo_empresa).Bind(r.codigo_estab).Bind(r.num_cad_imob);
      incurred.Bind(r.comp_receb).Bind(r.vl_bc_cus_inc).Bind(r.cst_pis);
      incurred.Bind(r.vl_cred_pis_desc).Bind(r.cst_cofins).Bind(r.vl_cred_cofins_desc).Run();
    }
    Statement budgeted(db,
                       "INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const BudgetedCostRow& r : t.budgeted) {
      budgeted.Bind(r.codigo_empresa).Bind(r.codigo_estab).Bind(r.num_cad_imob);
      budgeted.Bind(r.comp_receb).Bind(r.sequencia).Bind(r.vl_cus_orc_aju).Bind(r.vl_bc_cred);
      budgeted.Bind(r.cst_pis).Bind(r.vl_cred_pis_util).Bind(r.cst_cofins);
      budgeted.Bind(r.vl_cred_cofins_util).Run();
    }
  }
  Exec(db, "COMMIT");
}

// ---------------------------------------------------------------------------------------------
// The same rows for PostgreSQL, as INSERT statements.

std::string Literal(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::string text = "'";
  for (char c : *value) {
    text += c;
    if (c == '\'') text += '\'';
  }
  return text + "'";
}
std::string Literal(const std::string& value) {
  return Literal(std::optional<std::string>(value));
}
std::string Literal(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "NULL";
}
std::string Literal(int64_t value) {
  return std::to_string(value);
}
std::string Literal(const std::optional<double>& value) {
  if (!value) return "NULL";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", *value);
  return buffer;
}

template <class... Values>
std::string Insert(const char* table, const Values&... values) {
  std::string sql = std::string("INSERT INTO ") + table + " VALUES (";
  bool first = true;
  ((sql += (first ? "" : ", ") + Literal(values), first = false), ...);
  return sql + ");\n";
}

std::string InsertStatements(const Tables& t) {
  std::string sql;
  for (const UnitRow& r : t.units) {
    sql += Insert("EFDUNIDIMOBILIARIA", r.codigo_empresa, r.codigo_estab, r.num_cad_imob,
                  r.ident_emp, r.cpf_cnpj_adqu, r.dt_oper, r.ind_oper, r.unid_imob);
  }
  for (const SoldRow& r : t.sold) {
    sql +=
        Insert("EFDUNIDIMOBVENDIDA", r.codigo_empresa, r.codigo_estab, r.num_cad_imob, r.comp_receb,
               r.vl_tot_rec, r.vl_bc, r.cst_pis, r.vl_pis, r.cst_cofins, r.vl_cofins);
  }
  for (const IncurredCostRow& r : t.incurred) {
    sql += Insert("EFDUNIDIMOBCUSTOINC", r.codigo_empresa, r.codigo_estab, r.num_cad_imob,
                  r.comp_receb, r.vl_bc_cus_inc, r.cst_pis, r.vl_cred_pis_desc, r.cst_cofins,
                  r.vl_cred_cofins_desc);
  }
  for (const BudgetedCostRow& r : t.budgeted) {
    sql += Insert("EFDUNIDIMOBCUSTOORC", r.codigo_empresa, r.codigo_estab, r.num_cad_imob,
                  r.comp_receb, r.sequencia, r.vl_cus_orc_aju, r.vl_bc_cred, r.cst_pis,
                  r.vl_cred_pis_util, r.cst_cofins, r.vl_cred_cofins_util);
  }
  return sql;
}

// The rows as a PostgreSQL database holds them: a DATE column keeps the day alone, and a
// VARCHAR(2) keeps two characters (only the excess blanks of "01 " are accepted and cut; the
// generator's other long code, " 04", is stored here as " 0"). PostgreSQL sorts rows with equal
// keys in no fixed order, so rows that tie on their sort keys are made equal in every column.
Tables AsPostgresqlStores(Tables t) {
  const auto day = [](std::optional<std::string>& iso) {
    if (iso) *iso = iso->substr(0, 10);
  };
  const auto code = [](std::optional<std::string>& text) {
    if (text && text->size() > 2) *text = text->substr(0, 2);
  };
  std::map<std::tuple<int64_t, int64_t, int64_t>, UnitRow> first_unit;
  for (UnitRow& r : t.units) {
    day(r.dt_oper);
    code(r.ind_oper);
    code(r.unid_imob);
    const auto [at, fresh] =
        first_unit.try_emplace({r.codigo_empresa, r.codigo_estab, r.num_cad_imob}, r);
    if (!fresh) r = at->second;
  }
  std::map<std::tuple<int64_t, int64_t, int64_t, std::string>, SoldRow> first_sold;
  for (SoldRow& r : t.sold) {
    r.comp_receb = r.comp_receb.substr(0, 10);
    const auto [at, fresh] =
        first_sold.try_emplace({r.codigo_empresa, r.codigo_estab, r.num_cad_imob, r.comp_receb}, r);
    if (!fresh) r = at->second;
  }
  std::map<std::tuple<int64_t, int64_t, int64_t, std::string>, IncurredCostRow> first_incurred;
  for (IncurredCostRow& r : t.incurred) {
    r.comp_receb = r.comp_receb.substr(0, 10);
    const auto [at, fresh] = first_incurred.try_emplace(
        {r.codigo_empresa, r.codigo_estab, r.num_cad_imob, r.comp_receb}, r);
    if (!fresh) r = at->second;
  }
  for (BudgetedCostRow& r : t.budgeted) r.comp_receb = r.comp_receb.substr(0, 10);
  return t;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------
// The combinations of one database.

// The eight combinations of the three blocks, then texts with blanks and an empty piece (the
// parameter intake refuses a code that is no block, such as "00", before the library runs).
const char* const kListOptions[] = {"",    "0",   "1",     "2",       "0;1",
                                    "0;2", "1;2", "0;1;2", " 2 ; 0 ", "1;;0 "};

// Filters named by the parameters they set; texts written as a user might, blanks included.
const std::vector<Params> kFilters = {
    {},
    {{"pCodigoEmpresa", " 01 "}},
    {{"pCodigoEmpresa", "2-3"}, {"pCodigoEstab", "2"}},
    {{"pCodigoEstab", "1"}},
    {{"pIndOper", "01"}},
    {{"pIndOper", "01;04"}},
    {{"pIndOper", "02-04; 1"}},
    {{"pIndUnidImob", "04"}},
    {{"pIndUnidImob", "01;04"}},
    {{"pIndUnidImob", "01-04"}},
    {{"pNumCadImob", "101-103"}},
    {{"pNumCadImob", "0104;120"}},
    {{"pNumCadImob", "5-102"}},
    {{"pNumCadImob", " 101 - 103 ;120"}},
    {{"pIndOper", "01; ;04"}, {"pCodigoEstab", "2-1"}},
    {{"pIndOper", "01; ;04;"}},
    {{"pIndOper", "0'1;01"}, {"pIndUnidImob", "04;x' OR 'a'='a"}},
    {{"pCodigoEmpresa", "1;2"}, {"pIndOper", "01"}, {"pIndUnidImob", "04"}},
    {{"pCodigoEmpresa", "1"}, {"pCodigoEstab", "2"}, {"pNumCadImob", "101-120"}},
};

std::string Describe(const Params& params) {
  std::string text;
  for (const auto& [name, value] : params) text += " --param '" + name + "=" + value + "'";
  return text;
}

std::string Context(const std::vector<std::string>& lines, std::size_t at) {
  std::string text;
  const std::size_t begin = at >= 4 ? at - 4 : 0;
  for (std::size_t i = begin; i < std::min(lines.size(), at + 4); ++i) {
    text += (i == at ? "  > " : "    ") + std::to_string(i + 1) + ": " + lines[i] + "\n";
  }
  if (at >= lines.size()) text += "  > " + std::to_string(at + 1) + ": (end of trace)\n";
  return text;
}

std::vector<uint64_t> Seeds(uint64_t default_count) {
  std::vector<uint64_t> seeds;
  if (const char* list = std::getenv("KRW_MODEL_SEEDS"); list != nullptr && *list != '\0') {
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) seeds.push_back(std::stoull(item));
    return seeds;
  }
  uint64_t count = default_count;
  if (const char* n = std::getenv("KRW_MODEL_SEED_COUNT"); n != nullptr && *n != '\0') {
    count = std::stoull(n);
  }
  for (uint64_t seed = 1; seed <= count; ++seed) seeds.push_back(seed);
  // Seeds whose databases begin an establishment with the registration, indicator and
  // development of the last unit before it: the break that must still print the headings.
  if (std::getenv("KRW_MODEL_SEED_COUNT") == nullptr) {
    for (const uint64_t seed : {13u, 16u}) {
      if (seed > count) seeds.push_back(seed);
    }
  }
  return seeds;
}

// The calls of a trace other than parameter values, as short tokens: a section number, or
// "H" (header created), "E<company>" (Executar), "S<estab>" (SetCodigoEstab), "P" (page end).
std::string Shape(const std::vector<std::string>& trace) {
  std::string shape;
  for (const std::string& line : trace) {
    const nlohmann::json call = nlohmann::json::parse(line);
    const std::string name = call["call"];
    std::string token;
    if (name == "RepPrintSection") token = std::to_string(call["section"].get<int>());
    if (name == "TkCabecalhoRelatorio.Create") token = "H";
    if (name == "Executar") token = "E" + std::to_string(call["company"].get<int>());
    if (name == "SetCodigoEstab") token = "S" + call["estab"].get<std::string>();
    if (name == "RepEndOfPage") token = "P";
    if (token.empty()) continue;
    shape += (shape.empty() ? "" : " ") + token;
  }
  return shape;
}

std::vector<std::string> ValuesOf(const std::vector<std::string>& trace, const char* name) {
  std::vector<std::string> values;
  for (const std::string& line : trace) {
    const nlohmann::json call = nlohmann::json::parse(line);
    if (call["call"] == "SetValues" && call["name"] == name) values.push_back(call["value"]);
  }
  return values;
}

UnitRow Unit(int64_t company, int64_t estab, int64_t number, const char* ind_oper) {
  UnitRow unit;
  unit.codigo_empresa = company;
  unit.codigo_estab = estab;
  unit.num_cad_imob = number;
  unit.ident_emp = "Residencial Aurora";
  unit.cpf_cnpj_adqu = "12345678909";
  unit.dt_oper = "2023-05-10";
  unit.ind_oper = ind_oper;
  unit.unid_imob = "04";
  return unit;
}

SoldRow Sold(const UnitRow& unit, const char* day, double amount) {
  SoldRow row;
  row.codigo_empresa = unit.codigo_empresa;
  row.codigo_estab = unit.codigo_estab;
  row.num_cad_imob = unit.num_cad_imob;
  row.comp_receb = day;
  row.vl_tot_rec = row.vl_bc = amount;
  row.cst_pis = row.cst_cofins = 1;
  row.vl_pis = amount * 0.0065;
  row.vl_cofins = amount * 0.03;
  return row;
}

IncurredCostRow Incurred(const UnitRow& unit, const char* day, double amount) {
  IncurredCostRow row;
  row.codigo_empresa = unit.codigo_empresa;
  row.codigo_estab = unit.codigo_estab;
  row.num_cad_imob = unit.num_cad_imob;
  row.comp_receb = day;
  row.vl_bc_cus_inc = amount;
  row.cst_pis = row.cst_cofins = 1;
  row.vl_cred_pis_desc = row.vl_cred_cofins_desc = 1.0;
  return row;
}

BudgetedCostRow Budgeted(const UnitRow& unit, const char* day, int64_t sequencia, double amount) {
  BudgetedCostRow row;
  row.codigo_empresa = unit.codigo_empresa;
  row.codigo_estab = unit.codigo_estab;
  row.num_cad_imob = unit.num_cad_imob;
  row.comp_receb = day;
  row.sequencia = sequencia;
  row.vl_cus_orc_aju = row.vl_bc_cred = amount;
  row.cst_pis = row.cst_cofins = 1;
  row.vl_cred_pis_util = row.vl_cred_cofins_util = 1.0;
  return row;
}

// The trace the program writes for `params` on a database of `tables`.
std::vector<std::string> ProgramTrace(const Tables& tables, const Params& params) {
  const krw::test::TempDir dir;
  WriteDatabase(dir.File("walkthrough.db"), tables);
  std::vector<std::string> args = {krw::test::KrwProgram(),
                                   "print",
                                   "--db",
                                   "sqlite:" + dir.File("walkthrough.db"),
                                   "--format",
                                   "trace",
                                   "--locale",
                                   "pt_BR"};
  for (const auto& [name, value] : params) {
    args.push_back("--param");
    args.push_back(name + "=" + value);
  }
  const krw::test::RunResult run = krw::test::Run(args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return Lines(run.out);
}

// The oracle itself, on two prints the description walks through in words; the program's trace
// of each must be the model's.
TEST(StatementModel, FollowsTheDescribedWalkthroughs) {
  {
    SCOPED_TRACE("January to March 2024, one company, all three blocks");
    Tables t;
    const UnitRow unit = Unit(1, 1, 101, "01");
    t.units = {unit};
    t.sold = {Sold(unit, "2024-01-01", 1000), Sold(unit, "2024-02-01", 2000),
              Sold(unit, "2024-03-01", 3000)};
    t.incurred = {Incurred(unit, "2024-01-01", 400), Incurred(unit, "2024-03-01", 300)};
    t.budgeted = {Budgeted(unit, "2024-02-01", 1, 900)};
    const std::vector<std::string> trace = krw::model::ExpectedTrace(
        t,
        {{"pDataInicial", "15/01/2024"}, {"pDataFinal", "10/03/2024"}, {"pListarInfo", "0;1;2"}});
    EXPECT_EQ(trace.front(),
              R"({"call":"SetValues","name":"pPeriodo","value":"Período de 01/2024 a 03/2024"})");
    EXPECT_EQ(Shape(trace), "H E1 S1 20 17 8 13 14 9 9 23 9 9 23 9 9 23 18 18 18 19 20 18 18 18");
    EXPECT_EQ(ValuesOf(trace, "A1"),
              std::vector<std::string>{"Indicador de Operação: 01 - a Vista Unid.Concl."});
    EXPECT_EQ(ValuesOf(trace, "T1"),
              (std::vector<std::string>{"Total F200 Empreendimento", "Total F205 Empreendimento",
                                        "Total F210 Empreendimento", "Total Geral F200:",
                                        "Total Geral F205:", "Total Geral F210:"}));
    EXPECT_EQ(ValuesOf(trace, "T6")[0], "6.000,00");
  }
  {
    SCOPED_TRACE("budgeted-cost lines without headings leave the company pair unchanged");
    Tables t;
    const UnitRow first = Unit(1, 1, 101, "01");
    const UnitRow second = Unit(2, 1, 201, "02");
    const UnitRow third = Unit(2, 1, 202, "02");
    t.units = {first, second, third};
    t.sold = {Sold(first, "2024-01-01", 1000), Sold(second, "2024-01-01", 500)};
    t.incurred = {Incurred(first, "2024-01-01", 400)};
    t.budgeted = {Budgeted(first, "2024-01-01", 1, 900), Budgeted(second, "2024-01-01", 2, 70)};
    const Params params = {
        {"pDataInicial", "1/1/2024"}, {"pDataFinal", "31/1/2024"}, {"pListarInfo", "1;2"}};
    const std::vector<std::string> trace = krw::model::ExpectedTrace(t, params);
    EXPECT_EQ(ProgramTrace(t, params), trace);
    // The first unit's headings come from its incurred-cost line; the second unit's budgeted
    // line prints without headings, so the grand-total step passes after it (company 2 is not the
    // remembered 1) with its amounts alone, and again after the third unit, finding zeros.
    EXPECT_EQ(Shape(trace), "H E1 S1 20 17 8 13 14 9 9 23 18 18 19 20 18 18 9 23 18 19 20 18");
    EXPECT_EQ(ValuesOf(trace, "T1").back(), "Total Geral F210:");
    EXPECT_EQ(ValuesOf(trace, "T6").back(), "70,00");
  }
}

class GeneratedDatabases : public ::testing::TestWithParam<krw::test::Backend> {};

TEST_P(GeneratedDatabases, TraceEqualsTheModel) {
  KRW_SKIP_UNLESS_AVAILABLE(GetParam());
  const bool postgresql = GetParam() == krw::test::Backend::kPostgresql;
  // Databases that show a difference are kept in the system's temporary folder.
  const fs::path work = fs::temp_directory_path();
  const std::string program = krw::test::KrwProgram();
  int runs = 0;
  int failures = 0;
  std::size_t lines = 0;
  for (const uint64_t seed : Seeds(postgresql ? 3 : 8)) {
    Database db = Generate(seed);
    const fs::path file =
        work / ("krw-model-" + std::to_string(getpid()) + "-seed" + std::to_string(seed) + ".db");
    std::string url;
    if (postgresql) {
      db.tables = AsPostgresqlStores(std::move(db.tables));
      url = krw::test::CreatePostgresFixture("model_seed" + std::to_string(seed),
                                             InsertStatements(db.tables));
    } else {
      WriteDatabase(file, db.tables);
      url = "sqlite:" + file.string();
    }
    bool kept = false;
    const auto check = [&](Params params, const char* locale) {
      const bool en_us = std::string(locale) == "en_US";
      params["pDataInicial"] = db.data_inicial.For(en_us);
      params["pDataFinal"] = db.data_final.For(en_us);
      std::vector<std::string> args = {program,    "print", "--db",     url,
                                       "--format", "trace", "--locale", locale};
      for (const auto& [name, value] : params) {
        args.push_back("--param");
        args.push_back(name + "=" + value);
      }
      const std::vector<std::string> expected = krw::model::ExpectedTrace(
          db.tables, params, en_us ? krw::EnUsSettings() : krw::PtBrSettings());
      lines += expected.size();
      const krw::test::RunResult run = krw::test::Run(args);
      ++runs;
      std::string problem;
      if (run.exit_code != 0 || !run.err.empty()) {
        problem = "exit " + std::to_string(run.exit_code) + ", stderr: " + run.err;
      } else {
        const std::vector<std::string> actual = Lines(run.out);
        std::size_t at = 0;
        while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
        if (at < expected.size() || at < actual.size()) {
          problem = "first difference at line " + std::to_string(at + 1) + "\nexpected (model):\n" +
                    Context(expected, at) + "actual (krw):\n" + Context(actual, at);
        }
      }
      if (problem.empty()) return;
      ++failures;
      kept = true;
      if (failures <= 5) {
        ADD_FAILURE() << "seed " << seed << ", database kept at "
                      << (postgresql ? url : file.string()) << "\nparameters: --locale " << locale
                      << Describe(params) << "\n"
                      << problem;
      }
    };
    for (std::size_t f = 0; f < kFilters.size(); ++f) {
      for (std::size_t l = 0; l < std::size(kListOptions); ++l) {
        // Every list option without a filter; under a filter, two list options that move
        // with the seed, so that any five consecutive seeds cover every pair.
        if (f != 0 && (l + f + 2 * seed) % std::size(kListOptions) >= 2) continue;
        Params params = kFilters[f];
        params["pListarInfo"] = kListOptions[l];
        check(params, "pt_BR");
      }
    }
    // The other locale: its amounts, short dates and date parameters.
    check({{"pListarInfo", "0;1;2"}}, "en_US");
    if (!postgresql && !kept && std::getenv("KRW_MODEL_KEEP") == nullptr) fs::remove(file);
  }
  EXPECT_EQ(failures, 0) << "of " << runs << " prints";
  std::printf("%d prints compared, %zu trace lines\n", runs, lines);
}

INSTANTIATE_TEST_SUITE_P(Backends, GeneratedDatabases,
                         ::testing::ValuesIn(krw::test::AllBackends()), [](const auto& param_info) {
                           return krw::test::BackendName(param_info.param);
                         });

}  // namespace
