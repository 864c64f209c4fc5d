// krw_bench_gen: writes a large SQLite database of real-estate units for the benchmarks.
//
//   krw_bench_gen --units N --out PATH [--companies C] [--year YYYY] [--schema FILE] [--seed S]
//                 [--force]
//
// The units are spread evenly over C companies (3 unless given) with 4 establishments each and
// grouped into developments of 40 units. Every unit has, for each month of the year, one sold-unit
// row, one incurred-cost row and two budgeted-cost rows (SEQUENCIA 1 and 2); PIS is 0,65 % and
// COFINS 3 % of the base. The detail rows are inserted month by month, as a host fills them in its
// monthly closing, so their physical order differs from the index order the statement reads them
// in. Everything goes in one transaction through prepared inserts; the file appears under PATH only
// once it is complete.

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef KRW_SCHEMA_SQLITE
#define KRW_SCHEMA_SQLITE "db/schema.sql"
#endif

namespace {

constexpr int kEstabsPerCompany = 4;
constexpr int kUnitsPerDevelopment = 40;
constexpr double kPisRate = 0.0065;
constexpr double kCofinsRate = 0.03;

struct Options {
  long long units = 0;
  int companies = 3;
  std::string out;
  int year = 2024;
  std::string schema = KRW_SCHEMA_SQLITE;
  uint64_t seed = 20240101;
  bool force = false;
};

[[noreturn]] void Usage(const char* message) {
  std::fprintf(stderr,
               "krw_bench_gen: %s\n"
               "usage: krw_bench_gen --units N --out PATH [--companies C] [--year YYYY] "
               "[--schema FILE] [--seed S] [--force]\n",
               message);
  std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--units") {
      options.units = std::atoll(value().c_str());
    } else if (arg == "--companies") {
      options.companies = std::atoi(value().c_str());
    } else if (arg == "--out") {
      options.out = value();
    } else if (arg == "--year") {
      options.year = std::atoi(value().c_str());
    } else if (arg == "--schema") {
      options.schema = value();
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--force") {
      options.force = true;
    } else {
      Usage(("unknown argument " + arg).c_str());
    }
  }
  if (options.units <= 0) Usage("--units must be a positive number");
  if (options.out.empty()) Usage("--out is required");
  if (options.companies < 1 || options.companies > 100000) Usage("--companies out of range");
  if (options.year < 1900 || options.year > 9998) Usage("--year out of range");
  return options;
}

// splitmix64: small, fast and the same on every platform, so a seed always gives the same data.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  long long Between(long long low, long long high) {
    return low + static_cast<long long>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  // An amount with cents in [low, high).
  double Amount(long long low, long long high) {
    return static_cast<double>(Between(low * 100, high * 100 - 1)) / 100.0;
  }

 private:
  uint64_t state_;
};

double Cents(double value) {
  return std::round(value * 100.0) / 100.0;
}

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("cannot create " + path + ": " + message);
    }
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared insert, bound column by column and run once per row.
class Insert {
 public:
  Insert(Database& db, const char* sql) : db_(db.Handle()) {
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
  }
  ~Insert() { sqlite3_finalize(stmt_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  Insert& Int(long long value) {
    sqlite3_bind_int64(stmt_, ++column_, value);
    return *this;
  }
  Insert& Real(double value) {
    sqlite3_bind_double(stmt_, ++column_, value);
    return *this;
  }
  Insert& Text(const std::string& value) {
    sqlite3_bind_text(stmt_, ++column_, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  void Run() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
    column_ = 0;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int column_ = 0;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the schema " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string IsoDate(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::string Digits(Random& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random.Between(0, 9));
  return text;
}

std::string TwoDigits(long long value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02lld", value);
  return text;
}

// The key of unit `index` (0-based): the units are split into companies × 4 equal runs, one per
// company and establishment, in key order.
struct UnitKey {
  int company;
  int estab;
  long long numcadimob;
};

UnitKey KeyOf(long long index, long long units, int companies) {
  const long long pairs = static_cast<long long>(companies) * kEstabsPerCompany;
  const long long pair = index * pairs / units;
  return {static_cast<int>(pair / kEstabsPerCompany) + 1,
          static_cast<int>(pair % kEstabsPerCompany) + 1, index + 1};
}

void Generate(const Options& options, const std::string& path) {
  Database db(path);
  db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-1048576;");
  db.Exec(ReadFile(options.schema));
  db.Exec("BEGIN");
  Random random(options.seed);

  {
    Insert empresa(db, "INSERT INTO EMPRESA VALUES (?, ?, ?)");
    Insert estab(db, "INSERT INTO ESTABELECIMENTO VALUES (?, ?, ?, ?)");
    for (int company = 1; company <= options.companies; ++company) {
      empresa.Int(company)
          .Text("Construtora Exemplo " + std::to_string(company) + " Ltda.")
          .Text(Digits(random, 14))
          .Run();
      for (int e = 1; e <= kEstabsPerCompany; ++e) {
        estab.Int(company)
            .Int(e)
            .Text("Filial " + std::to_string(e))
            .Text(Digits(random, 14))
            .Run();
      }
    }
  }

  Insert unidade(db, "INSERT INTO EFDUNIDIMOBILIARIA VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  static const char* const kNames[] = {"Residencial Jardim das Águas", "Edifício São Lucas",
                                       "Condomínio Parque Ipê", "Loteamento Boa Vista"};
  for (long long i = 0; i < options.units; ++i) {
    const UnitKey key = KeyOf(i, options.units, options.companies);
    const long long development = i / kUnitsPerDevelopment;
    char identemp[80];
    std::snprintf(identemp, sizeof identemp, "%s %05lld", kNames[development % 4], development + 1);
    unidade.Int(key.company)
        .Int(key.estab)
        .Int(key.numcadimob)
        .Text(identemp)
        .Text(Digits(random, random.Between(0, 3) == 0 ? 14 : 11))
        .Text(IsoDate(options.year - 1, static_cast<int>(random.Between(1, 12)),
                      static_cast<int>(random.Between(1, 28))))
        .Text(TwoDigits(development % 5 + 1))
        .Text(TwoDigits(random.Between(1, 6)))
        .Run();
  }

  // One price per unit, paid in twelve instalments; one cost budget per unit.
  std::vector<double> instalment(static_cast<std::size_t>(options.units));
  std::vector<double> budget(static_cast<std::size_t>(options.units));
  for (long long i = 0; i < options.units; ++i) {
    instalment[static_cast<std::size_t>(i)] = random.Amount(1000, 25000);
    budget[static_cast<std::size_t>(i)] = random.Amount(500, 12000);
  }

  Insert vendida(db, "INSERT INTO EFDUNIDIMOBVENDIDA VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  Insert incorrido(db, "INSERT INTO EFDUNIDIMOBCUSTOINC VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  Insert orcado(db, "INSERT INTO EFDUNIDIMOBCUSTOORC VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (int month = 1; month <= 12; ++month) {
    const std::string compreceb = IsoDate(options.year, month, 1);
    for (long long i = 0; i < options.units; ++i) {
      const UnitKey key = KeyOf(i, options.units, options.companies);
      const double received = instalment[static_cast<std::size_t>(i)];
      vendida.Int(key.company)
          .Int(key.estab)
          .Int(key.numcadimob)
          .Text(compreceb)
          .Real(received)
          .Real(received)
          .Int(1)
          .Real(Cents(received * kPisRate))
          .Int(1)
          .Real(Cents(received * kCofinsRate))
          .Run();

      const double incurred = random.Amount(100, 4000);
      incorrido.Int(key.company)
          .Int(key.estab)
          .Int(key.numcadimob)
          .Text(compreceb)
          .Real(incurred)
          .Int(51)
          .Real(Cents(incurred * kPisRate))
          .Int(51)
          .Real(Cents(incurred * kCofinsRate))
          .Run();

      for (int sequencia = 1; sequencia <= 2; ++sequencia) {
        const double budgeted = Cents(budget[static_cast<std::size_t>(i)] / sequencia);
        orcado.Int(key.company)
            .Int(key.estab)
            .Int(key.numcadimob)
            .Text(compreceb)
            .Int(sequencia)
            .Real(budgeted)
            .Real(budgeted)
            .Int(51)
            .Real(Cents(budgeted * kPisRate))
            .Int(51)
            .Real(Cents(budgeted * kCofinsRate))
            .Run();
      }
    }
  }
  db.Exec("COMMIT");
  db.Exec("ANALYZE");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (!options.force) {
    if (std::FILE* existing = std::fopen(options.out.c_str(), "rb")) {
      std::fclose(existing);
      std::fprintf(stderr, "krw_bench_gen: %s exists (use --force to replace it)\n",
                   options.out.c_str());
      return 1;
    }
  }
  const std::string partial = options.out + ".partial";
  std::remove(partial.c_str());
  const auto start = std::chrono::steady_clock::now();
  try {
    Generate(options, partial);
  } catch (const std::exception& e) {
    std::remove(partial.c_str());
    std::fprintf(stderr, "krw_bench_gen: %s\n", e.what());
    return 1;
  }
  if (std::rename(partial.c_str(), options.out.c_str()) != 0) {
    std::fprintf(stderr, "krw_bench_gen: cannot rename %s to %s\n", partial.c_str(),
                 options.out.c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "krw_bench_gen: %lld units, %lld detail rows, %s, %.1f s\n", options.units,
               options.units * 48, options.out.c_str(), seconds);
  return 0;
}
