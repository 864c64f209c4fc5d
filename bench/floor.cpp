// krw_bench_floor: the least a print can cost. Runs the four statements a print without filters
// runs over one year, with the SQLite C API, and steps every row and reads every column with its
// typed read, doing nothing else with the values.
//
//   krw_bench_floor DB [--year YYYY] [--parallel]
//
// --parallel: the parallel-read floor, the four statements each on a thread and a connection of
// its own, all at once (read-only, default settings, each in a read transaction of its own).
// Prints the row count of each statement and a checksum (so that no read can be left out).

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string SoldUnitStatement(int year) {
  const std::string y = std::to_string(year);
  return "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLTOTREC, VLBC VLBCPIS, "
         "CSTPIS, VLPIS, CSTCOFINS, VLCOFINS FROM EFDUNIDIMOBVENDIDA WHERE COMPRECEB BETWEEN '" +
         y + "-01-01' AND '" + y +
         "-12-31 23:59:59.999' Order by CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB";
}

const char* const kMaster =
    "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, IDENTEMP, CPFCNPJADQU, DTOPER, INDOPER, "
    "UNIDIMOB FROM EFDUNIDIMOBILIARIA Order by CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB";
const char* const kIncurred =
    "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLBCCUSINC, VLBCCUSINC, CSTPIS, "
    "VLCREDPISDESC, CSTCOFINS, VLCREDCOFINSDESC FROM EFDUNIDIMOBCUSTOINC Order by CODIGOEMPRESA, "
    "CODIGOESTAB, NUMCADIMOB, COMPRECEB";
const char* const kBudgeted =
    "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLCUSORCAJU, VLBCCRED, CSTPIS, "
    "VLCREDPISUTIL, CSTCOFINS, VLCREDCOFINSUTIL FROM EFDUNIDIMOBCUSTOORC  Order by CODIGOEMPRESA, "
    "CODIGOESTAB, NUMCADIMOB, COMPRECEB, SEQUENCIA";

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "krw_bench_floor: %s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
  std::exit(1);
}

// Steps every row of `sql`; returns the row count and adds every value read to `checksum`.
long long StepAll(sqlite3* db, const std::string& sql, uint64_t& checksum) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) Fail(db, "prepare");
  const int columns = sqlite3_column_count(stmt);
  long long rows = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          checksum += static_cast<uint64_t>(sqlite3_column_int64(stmt, c));
          break;
        case SQLITE_FLOAT:
          checksum += static_cast<uint64_t>(sqlite3_column_double(stmt, c) * 100.0);
          break;
        case SQLITE_TEXT:
          checksum += static_cast<uint64_t>(sqlite3_column_bytes(stmt, c));
          checksum += sqlite3_column_text(stmt, c)[0];
          break;
        default:
          break;
      }
    }
  }
  if (rc != SQLITE_DONE) Fail(db, "step");
  sqlite3_finalize(stmt);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: krw_bench_floor DB [--year YYYY] [--parallel]\n");
    return 2;
  }
  int year = 2024;
  bool parallel = false;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--year" && i + 1 < argc) {
      year = std::atoi(argv[++i]);
    } else if (option == "--parallel") {
      parallel = true;
    }
  }
  const std::string statements[4] = {kMaster, SoldUnitStatement(year), kIncurred, kBudgeted};
  long long rows[4] = {};
  uint64_t sums[4] = {};
  if (parallel) {
    std::thread readers[4];
    for (int i = 0; i < 4; ++i) {
      readers[i] = std::thread([&, i] {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
          Fail(db, "open");
        rows[i] = StepAll(db, statements[i], sums[i]);
        sqlite3_close(db);
      });
    }
    for (std::thread& reader : readers) reader.join();
  } else {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Fail(db, "open");
    for (int i = 0; i < 4; ++i) rows[i] = StepAll(db, statements[i], sums[i]);
    sqlite3_close(db);
  }
  const long long master = rows[0];
  const long long sold = rows[1];
  const long long incurred = rows[2];
  const long long budgeted = rows[3];
  const uint64_t checksum = sums[0] + sums[1] + sums[2] + sums[3];
  std::printf("master %lld sold %lld incurred %lld budgeted %lld checksum %llu\n", master, sold,
              incurred, budgeted, static_cast<unsigned long long>(checksum));
  return 0;
}
