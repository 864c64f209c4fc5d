// krw_bench_import_floor: the least an import can cost. Takes the returns krw_efd_gen would write
// for the same options straight from the generator (no file is read, nothing is parsed), works
// out the rows `krw import` writes for them (companies, establishments, units by first F200,
// sold-unit, incurred-cost and budgeted-cost rows, the unit register and identity rows with each
// unit's latest month) and inserts them into a new SQLite database with the schema, through
// prepared statements in one transaction, with the SQLite C API and its default settings.
//
//   krw_bench_import_floor --out DB [--companies N] [--establishments N] [--developments N]
//                          [--units N] [--year YYYY] [--months N] [--seed S] [--schema FILE]
//
// Only the database work is timed: opening, the schema, the inserts and the commit. The rows of
// each return are made ready (texts, amounts with a decimal point, CSTs as integers, ISO dates)
// before its inserts start, one return at a time. Prints the row count and `insert_ms=N`.

#include <sqlite3.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/efd_writer.h"

#ifndef KRW_SCHEMA_SQLITE
#define KRW_SCHEMA_SQLITE "db/schema.sql"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct DatabaseCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

class Database {
 public:
  explicit Database(const std::string& path) {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
    if (opened != SQLITE_OK) Fail("open");
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  sqlite3* get() const { return db_.get(); }
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(what + ": " + sqlite3_errmsg(db_.get()));
  }

 private:
  std::unique_ptr<sqlite3, DatabaseCloser> db_;
};

// A prepared insert; Bind* take 0-based indexes, Run steps and resets.
class Insert {
 public:
  Insert(Database& db, const char* sql) : db_(db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
        SQLITE_OK) {
      db.Fail(sql);
    }
    statement_.reset(raw);
  }
  Insert& Int(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_.get(), index + 1, value);
    return *this;
  }
  // Texts stay alive until Run (the rows of a return are held until their inserts end).
  Insert& Text(int index, const std::string& value) {
    if (value.empty()) {
      sqlite3_bind_null(statement_.get(), index + 1);
    } else {
      sqlite3_bind_text(statement_.get(), index + 1, value.data(), static_cast<int>(value.size()),
                        SQLITE_STATIC);
    }
    return *this;
  }
  Insert& TextNotNull(int index, const std::string& value) {
    sqlite3_bind_text(statement_.get(), index + 1, value.data(), static_cast<int>(value.size()),
                      SQLITE_STATIC);
    return *this;
  }
  void Run() {
    const int stepped = sqlite3_step(statement_.get());
    sqlite3_reset(statement_.get());
    if (stepped != SQLITE_DONE) db_.Fail("insert");
  }

 private:
  Database& db_;
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
};

// "1129998,05" -> "1129998.05": the amount as the import binds it.
std::string Decimal(std::string amount) {
  const std::size_t comma = amount.find(',');
  if (comma != std::string::npos) amount[comma] = '.';
  return amount;
}

// ddmmaaaa -> aaaa-mm-dd.
std::string IsoDate(const std::string& date) {
  return date.substr(4, 4) + "-" + date.substr(2, 2) + "-" + date.substr(0, 2);
}

struct Unit {
  std::int64_t company = 0, establishment = 0, number = 0;
  std::string ident_emp, desc, num_cont, cpf_cnpj;  // the identity
  std::string dt_oper, ind_oper, unid_imob, latest;
};

// A detail row ready to bind: its table, keys and values in the insert's order.
struct Row {
  enum Kind { kSold, kIncurred, kBudgeted } kind;
  std::int64_t company, establishment, number, sequence;
  std::string amounts[4];
  std::int64_t cst_pis, cst_cofins;
};

class Floor {
 public:
  explicit Floor(Database& db) : db_(db) {}

  void Prepare() {
    sold_ = std::make_unique<Insert>(
        db_,
        "INSERT INTO EFDUNIDIMOBVENDIDA (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, "
        "VLTOTREC, VLBC, CSTPIS, VLPIS, CSTCOFINS, VLCOFINS) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?)");
    incurred_ = std::make_unique<Insert>(
        db_,
        "INSERT INTO EFDUNIDIMOBCUSTOINC (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, "
        "VLBCCUSINC, CSTPIS, VLCREDPISDESC, CSTCOFINS, VLCREDCOFINSDESC) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    budgeted_ = std::make_unique<Insert>(
        db_,
        "INSERT INTO EFDUNIDIMOBCUSTOORC (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, "
        "SEQUENCIA, VLCUSORCAJU, VLBCCRED, CSTPIS, VLCREDPISUTIL, CSTCOFINS, VLCREDCOFINSUTIL) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    company_ = std::make_unique<Insert>(
        db_, "INSERT INTO EMPRESA (CODIGOEMPRESA, NOME, CNPJ) VALUES (?, ?, ?)");
    establishment_ = std::make_unique<Insert>(
        db_,
        "INSERT INTO ESTABELECIMENTO (CODIGOEMPRESA, CODIGOESTAB, NOME, CNPJ) VALUES (?, ?, ?, ?)");
  }

  // Untimed: the rows of one return, with the companies, establishments and units it brings.
  void Ready(const std::vector<krw::efd::Record>& records) {
    rows_.clear();
    new_companies_.clear();
    new_establishments_.clear();
    std::int64_t company = 0, establishment = 0, number = 0, sequence = 0;
    std::map<std::string, std::int64_t> listed;
    for (const krw::efd::Record& r : records) {
      const std::string& reg = r[0];
      if (reg == "0000") {
        month_ = IsoDate(r[5]).substr(0, 8) + "01";
        const std::string root = r[8].substr(0, 8);
        auto [it, inserted] =
            companies_.emplace(root, static_cast<std::int64_t>(companies_.size()) + 1);
        company = it->second;
        if (inserted) new_companies_.push_back({company, r[7], r[8]});
      } else if (reg == "0140") {
        auto& codes = establishments_[company];
        auto [it, inserted] = codes.emplace(r[3], static_cast<std::int64_t>(codes.size()) + 1);
        listed[r[3]] = it->second;
        if (inserted) new_establishments_.push_back({company, it->second, r[2], r[3]});
      } else if (reg == "F010") {
        establishment = listed.at(r[1]);
      } else if (reg == "F200") {
        const std::string key = std::to_string(company) + '\x1f' + std::to_string(establishment) +
                                '\x1f' + r[3] + '\x1f' + r[4] + '\x1f' + r[5] + '\x1f' + r[6];
        auto found = unit_index_.find(key);
        if (found == unit_index_.end()) {
          // Unit codes are the company's, across its establishments.
          std::int64_t& largest = largest_unit_[company];
          units_.push_back(
              {company, establishment, ++largest, r[3], r[4], r[5], r[6], "", "", "", ""});
          found = unit_index_.emplace(key, units_.size() - 1).first;
        }
        Unit& unit = units_[found->second];
        if (month_ >= unit.latest) {
          unit.latest = month_;
          unit.dt_oper = IsoDate(r[7]);
          unit.ind_oper = r[1];
          unit.unid_imob = r[2];
        }
        number = unit.number;
        sequence = 0;
        rows_.push_back({Row::kSold,
                         company,
                         establishment,
                         number,
                         0,
                         {Decimal(r[10]), Decimal(r[12]), Decimal(r[14]), Decimal(r[18])},
                         std::stoll(r[11]),
                         std::stoll(r[15])});
      } else if (reg == "F205") {
        rows_.push_back({Row::kIncurred,
                         company,
                         establishment,
                         number,
                         0,
                         {Decimal(r[5]), Decimal(r[10]), Decimal(r[16]), ""},
                         std::stoll(r[6]),
                         std::stoll(r[12])});
      } else if (reg == "F210") {
        rows_.push_back({Row::kBudgeted,
                         company,
                         establishment,
                         number,
                         ++sequence,
                         {Decimal(r[3]), Decimal(r[4]), Decimal(r[7]), Decimal(r[10])},
                         std::stoll(r[5]),
                         std::stoll(r[8])});
      }
    }
  }

  // Timed: the inserts of the return made ready.
  std::int64_t InsertReady() {
    for (const NewCompany& c : new_companies_) {
      company_->Int(0, c.code).Text(1, c.nome).Text(2, c.cnpj).Run();
    }
    for (const NewEstablishment& e : new_establishments_) {
      establishment_->Int(0, e.company).Int(1, e.code).Text(2, e.nome).Text(3, e.cnpj).Run();
    }
    for (const Row& row : rows_) {
      switch (row.kind) {
        case Row::kSold:
          Keys(*sold_, row)
              .Text(4, row.amounts[0])
              .Text(5, row.amounts[1])
              .Int(6, row.cst_pis)
              .Text(7, row.amounts[2])
              .Int(8, row.cst_cofins)
              .Text(9, row.amounts[3])
              .Run();
          break;
        case Row::kIncurred:
          Keys(*incurred_, row)
              .Text(4, row.amounts[0])
              .Int(5, row.cst_pis)
              .Text(6, row.amounts[1])
              .Int(7, row.cst_cofins)
              .Text(8, row.amounts[2])
              .Run();
          break;
        case Row::kBudgeted:
          Keys(*budgeted_, row)
              .Int(4, row.sequence)
              .Text(5, row.amounts[0])
              .Text(6, row.amounts[1])
              .Int(7, row.cst_pis)
              .Text(8, row.amounts[2])
              .Int(9, row.cst_cofins)
              .Text(10, row.amounts[3])
              .Run();
          break;
      }
    }
    return static_cast<std::int64_t>(rows_.size() + new_companies_.size() +
                                     new_establishments_.size());
  }

  // Timed: each unit's register and identity rows, once, with its latest month's values.
  std::int64_t InsertUnits() {
    Insert reg(db_,
               "INSERT INTO EFDUNIDIMOBILIARIA (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, "
               "CPFCNPJADQU, DTOPER, INDOPER, UNIDIMOB) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    Insert identity(db_,
                    "INSERT INTO EFDIMPORTUNIDADE (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, "
                    "IDENTEMP, DESCUNIDIMOB, NUMCONT, CPFCNPJADQU, DTINIREGISTRO) VALUES (?, ?, ?, "
                    "?, ?, ?, ?, ?)");
    for (const Unit& u : units_) {
      reg.Int(0, u.company)
          .Int(1, u.establishment)
          .Int(2, u.number)
          .Text(3, u.ident_emp)
          .Text(4, u.cpf_cnpj)
          .Text(5, u.dt_oper)
          .Text(6, u.ind_oper)
          .Text(7, u.unid_imob)
          .Run();
      // The identity's texts are NOT NULL: an empty one is bound as an empty text.
      identity.Int(0, u.company).Int(1, u.establishment).Int(2, u.number);
      const std::string* texts[] = {&u.ident_emp, &u.desc, &u.num_cont, &u.cpf_cnpj, &u.latest};
      for (int i = 0; i < 5; ++i) identity.TextNotNull(3 + i, *texts[i]);
      identity.Run();
    }
    return static_cast<std::int64_t>(units_.size()) * 2;
  }

 private:
  struct NewCompany {
    std::int64_t code;
    std::string nome, cnpj;
  };
  struct NewEstablishment {
    std::int64_t company, code;
    std::string nome, cnpj;
  };

  Insert& Keys(Insert& insert, const Row& row) {
    return insert.Int(0, row.company).Int(1, row.establishment).Int(2, row.number).Text(3, month_);
  }

  Database& db_;
  std::unique_ptr<Insert> sold_, incurred_, budgeted_, company_, establishment_;
  std::string month_;
  std::map<std::string, std::int64_t> companies_;  // first 8 CNPJ digits -> code
  std::map<std::int64_t, std::map<std::string, std::int64_t>> establishments_;
  std::map<std::int64_t, std::int64_t> largest_unit_;
  std::unordered_map<std::string, std::size_t> unit_index_;
  std::vector<Unit> units_;
  std::vector<Row> rows_;
  std::vector<NewCompany> new_companies_;
  std::vector<NewEstablishment> new_establishments_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("não foi possível ler " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"O piso da importação: as mesmas linhas que krw import grava, sem ler arquivos"};
  std::string out, schema = KRW_SCHEMA_SQLITE;
  krw::efd::GeneratorOptions options;
  app.add_option("--out", out, "banco SQLite a criar")->required();
  app.add_option("--schema", schema, "o esquema (db/schema.sql)");
  app.add_option("--companies", options.companies)->check(CLI::PositiveNumber);
  app.add_option("--establishments", options.establishments)->check(CLI::PositiveNumber);
  app.add_option("--developments", options.developments)->check(CLI::PositiveNumber);
  app.add_option("--units", options.units)->check(CLI::PositiveNumber);
  app.add_option("--year", options.year)->check(CLI::Range(1900, 9999));
  app.add_option("--months", options.months)->check(CLI::PositiveNumber);
  app.add_option("--seed", options.seed);
  CLI11_PARSE(app, argc, argv);
  try {
    if (std::filesystem::exists(out)) throw std::runtime_error(out + " já existe");
    const std::string schema_sql = ReadText(schema);
    Clock::duration timed{};
    auto start = Clock::now();
    Database db(out);
    db.Exec("BEGIN IMMEDIATE");
    db.Exec(schema_sql);
    Floor floor(db);
    floor.Prepare();
    timed += Clock::now() - start;
    std::int64_t rows = 0;
    krw::efd::GenerateRecords(
        options, [&](const krw::efd::GeneratedFile&, const std::vector<krw::efd::Record>& records) {
          floor.Ready(records);
          const auto begin = Clock::now();
          rows += floor.InsertReady();
          timed += Clock::now() - begin;
        });
    start = Clock::now();
    rows += floor.InsertUnits();
    db.Exec("COMMIT");
    timed += Clock::now() - start;
    std::printf("krw_bench_import_floor: %lld rows insert_ms=%lld\n", static_cast<long long>(rows),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(timed).count()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "krw_bench_import_floor: %s\n", e.what());
    return 1;
  }
  return 0;
}
