// The returns book as the database holds it before the book's own tables: read from the tables
// the import fills, with statements that take no input (a company is chosen among the rows read).

#include "book_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/os.h"
#include "krw/platform.h"

namespace krw::serve {
namespace {

// A month key that sorts in time order.
int MonthKey(TDateTime date) {
  const DateParts parts = DecodeDateTime(date);
  return parts.year * 100 + parts.month;
}

std::string MonthText(int key) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%04d", key % 100, key / 100);
  return text;
}

// A sum of two-decimal amounts, to the cent.
int64_t Cents(double value) {
  return static_cast<int64_t>(std::llround(value * 100.0));
}

std::string CentsText(int64_t cents) {
  return FormatFloat("#,##0.00", static_cast<double>(cents) / 100.0, PtBrSettings());
}

std::unique_ptr<TDataSet> Read(HostConnection& connection, const std::string& sql) {
  return ExecutarSQL(sql, nullptr, false, true, -1, "", &connection, true);
}

class DatabaseBookSource : public BookSource {
 public:
  explicit DatabaseBookSource(std::string url) : url_(std::move(url)) {}

  // Null for a SQLite file not made yet (the first import makes it): an empty book.
  std::unique_ptr<HostConnection> Open() const {
    if (!IsPostgresqlUrl(url_)) {
      std::error_code error;
      if (!std::filesystem::exists(os::PathFromUtf8(SqlitePathOf(url_)), error)) return nullptr;
    }
    return OpenConnection(url_);
  }

  std::vector<BookCompany> ListCompanies() override {
    const std::unique_ptr<HostConnection> connection = Open();
    std::vector<BookCompany> companies;
    if (!connection || !connection->HasTable("EMPRESA")) return companies;
    const std::unique_ptr<TDataSet> rows =
        Read(*connection, "SELECT CODIGOEMPRESA, NOME, CNPJ FROM EMPRESA ORDER BY CODIGOEMPRESA");
    for (rows->First(); !rows->Eof(); rows->Next()) {
      companies.push_back({rows->Fields(0)->AsInteger(), Trim(rows->Fields(1)->AsString()),
                           Trim(rows->Fields(2)->AsString())});
    }
    return companies;
  }

  std::vector<BookReturn> ListReturns(std::optional<int64_t> company) override {
    const std::unique_ptr<HostConnection> connection = Open();
    if (!connection) return {};
    std::map<int64_t, std::string> cnpjs;
    if (connection->HasTable("EMPRESA")) {
      const std::unique_ptr<TDataSet> rows =
          Read(*connection, "SELECT CODIGOEMPRESA, CNPJ FROM EMPRESA");
      for (rows->First(); !rows->Eof(); rows->Next()) {
        cnpjs.emplace(rows->Fields(0)->AsInteger(), Trim(rows->Fields(1)->AsString()));
      }
    }
    // Counted and summed by the database, per company, month of receipt and establishment (a
    // month's rows all hold its first day; any other day still falls in its month below).
    struct Month {
      int64_t units = 0;
      int64_t counts[3] = {0, 0, 0};
      int64_t sums[3] = {0, 0, 0};
    };
    std::map<std::pair<int64_t, int>, Month> months;
    const char* const kTables[3] = {"EFDUNIDIMOBVENDIDA", "EFDUNIDIMOBCUSTOINC",
                                    "EFDUNIDIMOBCUSTOORC"};
    for (int block = 0; block < 3; ++block) {
      if (!connection->HasTable(kTables[block])) continue;
      std::string sql = "SELECT CODIGOEMPRESA, COMPRECEB, COUNT(*) AS LINHAS";
      if (block == 0) {
        sql +=
            ", COUNT(DISTINCT NUMCADIMOB) AS UNIDADES, SUM(VLTOTREC) AS RECEITA, "
            "SUM(VLPIS) AS PIS, SUM(VLCOFINS) AS COFINS";
      }
      // A unit is its establishment and registration: grouped by establishment too, so that
      // the distinct registrations of each add up to the month's units.
      sql += std::string(" FROM ") + kTables[block] +
             " GROUP BY CODIGOEMPRESA, COMPRECEB, CODIGOESTAB"
             " ORDER BY CODIGOEMPRESA, COMPRECEB, CODIGOESTAB";
      const std::unique_ptr<TDataSet> rows = Read(*connection, sql);
      for (rows->First(); !rows->Eof(); rows->Next()) {
        const int64_t code = rows->Fields(0)->AsInteger();
        if (company && code != *company) continue;
        Month& month = months[{code, MonthKey(rows->Fields(1)->AsDateTime())}];
        month.counts[block] += rows->Fields(2)->AsInteger();
        if (block != 0) continue;
        month.units += rows->Fields(3)->AsInteger();
        for (int i = 0; i < 3; ++i) month.sums[i] += Cents(rows->Fields(4 + i)->AsFloat());
      }
    }
    std::vector<BookReturn> entries;
    for (const auto& [key, month] : months) {
      BookReturn entry;
      entry.company = key.first;
      const auto cnpj = cnpjs.find(key.first);
      if (cnpj != cnpjs.end()) entry.cnpj = cnpj->second;
      entry.month = MonthText(key.second);
      entry.type = "original";
      entry.units = month.units;
      entry.f200 = month.counts[0];
      entry.f205 = month.counts[1];
      entry.f210 = month.counts[2];
      entry.total_received = CentsText(month.sums[0]);
      entry.total_pis = CentsText(month.sums[1]);
      entry.total_cofins = CentsText(month.sums[2]);
      entry.state = "vigente";
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  std::vector<BookWarning> ListWarnings(std::optional<int64_t>) override { return {}; }

  std::vector<BookUnit> ListUnits(int64_t company) override {
    const std::unique_ptr<HostConnection> connection = Open();
    std::vector<BookUnit> units;
    if (!connection || !connection->HasTable("EFDUNIDIMOBILIARIA")) return units;
    using Key = std::tuple<int64_t, int64_t>;  // establishment, unit
    std::map<Key, std::pair<int, int>> spans;  // first and last month
    if (connection->HasTable("EFDUNIDIMOBVENDIDA")) {
      const std::unique_ptr<TDataSet> rows =
          Read(*connection,
               "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB FROM EFDUNIDIMOBVENDIDA");
      for (rows->First(); !rows->Eof(); rows->Next()) {
        if (rows->Fields(0)->AsInteger() != company) continue;
        const int month = MonthKey(rows->Fields(3)->AsDateTime());
        const Key key{rows->Fields(1)->AsInteger(), rows->Fields(2)->AsInteger()};
        const auto [at, added] = spans.emplace(key, std::make_pair(month, month));
        if (!added) {
          at->second.first = std::min(at->second.first, month);
          at->second.second = std::max(at->second.second, month);
        }
      }
    }
    const bool identity = connection->HasTable("EFDIMPORTUNIDADE");
    std::string sql =
        "SELECT U.CODIGOEMPRESA, U.CODIGOESTAB, U.NUMCADIMOB, U.IDENTEMP, U.CPFCNPJADQU, "
        "U.UNIDIMOB";
    sql += identity ? ", I.DESCUNIDIMOB, I.NUMCONT" : "";
    sql += " FROM EFDUNIDIMOBILIARIA U";
    if (identity) {
      sql +=
          " LEFT JOIN EFDIMPORTUNIDADE I ON I.CODIGOEMPRESA = U.CODIGOEMPRESA AND "
          "I.CODIGOESTAB = U.CODIGOESTAB AND I.NUMCADIMOB = U.NUMCADIMOB";
    }
    sql += " ORDER BY U.CODIGOEMPRESA, U.NUMCADIMOB, U.CODIGOESTAB";
    const std::unique_ptr<TDataSet> rows = Read(*connection, sql);
    for (rows->First(); !rows->Eof(); rows->Next()) {
      if (rows->Fields(0)->AsInteger() != company) continue;
      BookUnit unit;
      unit.establishment = rows->Fields(1)->AsInteger();
      unit.numcadimob = rows->Fields(2)->AsInteger();
      unit.development = rows->Fields(3)->AsString();
      unit.buyer = rows->Fields(4)->AsString();
      unit.type = rows->Fields(5)->AsString();
      if (identity) {
        unit.description = rows->Fields(6)->AsString();
        unit.contract = rows->Fields(7)->AsString();
      }
      const auto span = spans.find(Key{unit.establishment, unit.numcadimob});
      if (span != spans.end()) {
        unit.first_month = MonthText(span->second.first);
        unit.last_month = MonthText(span->second.second);
      }
      units.push_back(std::move(unit));
    }
    return units;
  }

  std::vector<std::string> RemoveMonths(int64_t, const std::vector<std::string>&) override {
    throw Exception(
        "este banco de dados ainda não tem o livro de escriturações: remover um mês não está "
        "disponível");
  }

 private:
  std::string url_;
};

}  // namespace

std::unique_ptr<BookSource> MakeDatabaseBookSource(std::string url) {
  return std::make_unique<DatabaseBookSource>(std::move(url));
}

}  // namespace krw::serve
