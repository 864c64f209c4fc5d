// A client dataset on SQLite is read as its ranges ask for rows and releases the rows passed;
// whatever the order of the ranges, each must show exactly the rows a whole load shows, and the
// rows read late are checked as those read at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/dataset_loader.h"
#include "krw/host/os.h"
#include "krw/platform.h"
#include "support/fixture_db.h"
#include "support/throw_message.h"

namespace krw {
namespace {

// Units 1 to kUnits: company 1 up to unit 1000, then 2; establishment 1 + unit % 3; months 1 to
// 3; one budgeted cost a month for even units, two (SEQUENCIA 1 and 2) for odd ones. Each row's
// VLCUSORCAJU names it: unit * 100 + month * 10 + sequence. Inserted month by month, so the
// table's order is not the statement's. About 9,000 rows: enough to be released several times.
constexpr int kUnits = 3000;

int Company(int unit) {
  return unit > 1000 ? 2 : 1;
}
int Estab(int unit) {
  return 1 + unit % 3;
}
int Rows(int unit) {
  return 1 + unit % 2;
}

// `date` builds the month's first day from k, as the backend writes it.
std::string FixtureRows(const std::string& date = "'2024-0' || k || '-01'") {
  return "WITH RECURSIVE u(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM u WHERE i < " +
         std::to_string(kUnits) +
         "), m(k) AS (SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3), s(j) AS (SELECT 1 UNION ALL "
         "SELECT 2) INSERT INTO EFDUNIDIMOBCUSTOORC (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, "
         "COMPRECEB, SEQUENCIA, VLCUSORCAJU) SELECT CASE WHEN i > 1000 THEN 2 ELSE 1 END, "
         "1 + i % 3, i, " +
         date +
         ", j, i * 100 + k * 10 + j FROM m, u, s WHERE j <= "
         "1 + i % 2 ORDER BY k, i DESC, j;\n";
}

struct Request {
  int unit;
  int month;  // 0: the unit's range (three keys)
};

// The rows a range must show, from the fixture's rule.
std::vector<int64_t> Expected(const Request& r) {
  std::vector<int64_t> ids;
  if (r.unit < 1 || r.unit > kUnits) return ids;
  for (int month = 1; month <= 3; ++month) {
    if (r.month != 0 && r.month != month) continue;
    for (int s = 1; s <= Rows(r.unit); ++s) ids.push_back(r.unit * 100 + month * 10 + s);
  }
  return ids;
}

std::vector<int64_t> Visible(TkClientDataSet& dataset) {
  std::vector<int64_t> ids;
  for (; !dataset.Eof(); dataset.Next()) ids.push_back(dataset.Fields(4)->AsInteger());
  return ids;
}

// The units in the index's order: company, establishment, unit.
std::vector<int> UnitsInKeyOrder() {
  std::vector<int> units(kUnits);
  for (int i = 0; i < kUnits; ++i) units[i] = i + 1;
  std::sort(units.begin(), units.end(), [](int a, int b) {
    if (Company(a) != Company(b)) return Company(a) < Company(b);
    if (Estab(a) != Estab(b)) return Estab(a) < Estab(b);
    return a < b;
  });
  return units;
}

std::vector<Request> Forward(int step, bool months) {
  std::vector<Request> requests;
  const std::vector<int> units = UnitsInKeyOrder();
  for (std::size_t i = 0; i < units.size(); i += static_cast<std::size_t>(step)) {
    if (!months) {
      requests.push_back({units[i], 0});
      continue;
    }
    for (int month = 1; month <= 4; ++month) requests.push_back({units[i], month});
  }
  return requests;
}

struct Case {
  const char* name;
  std::vector<Request> requests;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back(
      {"every unit and month in key order, a month with no rows too", Forward(1, true)});
  cases.push_back({"units in key order, three keys", Forward(1, false)});
  cases.push_back({"every 37th unit: long runs passed over", Forward(37, true)});
  std::vector<Request> backward = Forward(5, true);
  std::reverse(backward.begin(), backward.end());
  cases.push_back({"key order reversed", backward});
  std::vector<Request> back_and_forth = Forward(3, true);
  const std::vector<Request> second = back_and_forth;
  back_and_forth.insert(back_and_forth.begin() + static_cast<std::ptrdiff_t>(second.size() / 2),
                        second.begin(), second.end());
  cases.push_back({"half way through, the walk starts again from the first unit", back_and_forth});
  std::vector<Request> shuffled = Forward(7, true);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
  cases.push_back({"shuffled", shuffled});
  std::vector<Request> repeated = Forward(11, false);
  for (std::size_t i = repeated.size(); i-- > 0;)
    repeated.insert(repeated.begin() + i, repeated[i]);
  cases.push_back({"each range twice in a row", repeated});
  cases.push_back({"keys before the first and after the last unit",
                   {{0, 0}, {kUnits + 1, 0}, {UnitsInKeyOrder().front(), 1}, {0, 1}}});
  return cases;
}

class StreamedRangesTest : public ::testing::TestWithParam<test::Backend> {
 protected:
  void SetUp() override {
    KRW_SKIP_UNLESS_AVAILABLE(GetParam());
    const bool sqlite = GetParam() == test::Backend::kSqlite;
    connection_ = OpenConnection(
        test::CreateFixture(GetParam(), dir_, "streamed_ranges",
                            sqlite ? FixtureRows() : FixtureRows("make_date(2024, k, 1)")));
  }

  std::unique_ptr<TkClientDataSet> Open(const std::string& order = "") {
    return AsClientDataSet(ExecutarSQL(
        "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLCUSORCAJU FROM "
        "EFDUNIDIMOBCUSTOORC Order by " +
            (order.empty() ? "CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, SEQUENCIA"
                           : order),
        nullptr, true, false, 10, "", connection_.get(), true));
  }

  static void Ask(TkClientDataSet& dataset, const Request& r) {
    const int64_t keys[] = {Company(r.unit), Estab(r.unit), r.unit};
    const TDateTime month = EncodeDate(2024, r.month == 0 ? 1 : r.month, 1);
    dataset.SetRangeKeys(keys, 3, r.month == 0 ? nullptr : &month);
  }

  test::TempDir dir_;
  std::unique_ptr<HostConnection> connection_;
};

TEST_P(StreamedRangesTest, EveryOrderOfRangesShowsTheRowsOfItsKeys) {
  struct Mode {
    const char* name;
    bool in_print;
    bool readers;  // in a print, on a machine of two processors or more: on a reader's thread
  };
  const Mode modes[] = {{"outside a print", false, true},
                        {"in a print, on the print's connection", true, false},
                        {"in a print, on a reader of its own", true, true}};
  for (const Case& c : Cases()) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode.name);
      connection_->AllowParallelReads(mode.readers);
      const int feeds_before = connection_->ParallelFeedsOpened();
      std::unique_ptr<PrintScope> print;
      if (mode.in_print) print = std::make_unique<PrintScope>(connection_.get());
      auto dataset = Open();
      for (const Request& r : c.requests) {
        Ask(*dataset, r);
        ASSERT_EQ(Visible(*dataset), Expected(r)) << "unit " << r.unit << " month " << r.month;
      }
      dataset.reset();
      if (print) print->Finish();
      const bool on_reader = mode.in_print && mode.readers && os::UsableProcessors() >= 2;
      EXPECT_EQ(connection_->ParallelFeedsOpened() - feeds_before, on_reader ? 1 : 0);
    }
  }
}

TEST_P(StreamedRangesTest, CancelRangeAndVariantRangesShowWhatAWholeLoadShows) {
  // The rows in index order, as the rule gives them.
  std::vector<int64_t> all;
  for (int unit : UnitsInKeyOrder()) {
    const std::vector<int64_t> ids = Expected({unit, 0});
    all.insert(all.end(), ids.begin(), ids.end());
  }
  const int unit = UnitsInKeyOrder()[2000];
  const Request far{unit, 2};
  struct Step {
    const char* name;
    const char* order;  // the statement's Order by; empty: the index order
  };
  const Step steps[] = {
      {"rows arriving in index order", ""},
      // The index drops DESC: the rows arrive in the opposite order and are sorted on arrival.
      {"rows arriving against the index",
       "CODIGOEMPRESA DESC, CODIGOESTAB DESC, NUMCADIMOB DESC, COMPRECEB DESC, SEQUENCIA"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    auto dataset = Open(s.order);
    EXPECT_EQ(dataset->RecordCount(), all.size()) << "as opened, every row is visible";
    Ask(*dataset, far);
    EXPECT_EQ(Visible(*dataset), Expected(far));
    dataset->CancelRange();
    EXPECT_FALSE(dataset->IsEmpty());
    EXPECT_EQ(Visible(*dataset), all) << "after CancelRange, rows passed come back";
    Ask(*dataset, far);
    dataset->CancelRange();
    Ask(*dataset, {unit, 3});
    EXPECT_EQ(Visible(*dataset), Expected({unit, 3})) << "a range set after CancelRange wins";
    dataset->SetRange({Variant::Integer(Company(unit)), Variant::Integer(Estab(unit))},
                      {Variant::Integer(Company(unit)), Variant::Integer(Estab(unit))});
    std::size_t in_estab = 0;
    for (int u = 1; u <= kUnits; ++u) {
      if (Company(u) == Company(unit) && Estab(u) == Estab(unit))
        in_estab += Expected({u, 0}).size();
    }
    EXPECT_EQ(dataset->RecordCount(), in_estab);
  }
}

TEST_P(StreamedRangesTest, DataSetsOpenSideBySideOnOneConnectionReadTheirOwnRows) {
  // Three statements open at once, as a print holds them, each asked in turn; a statement run
  // whole and a table lookup go between them (the server's batches asked ahead must reach the
  // dataset that asked for them).
  auto by_unit = Open();
  auto by_month = Open();
  auto backward = Open("CODIGOEMPRESA DESC, CODIGOESTAB DESC, NUMCADIMOB DESC, COMPRECEB DESC");
  const std::vector<Request> units = Forward(1, false);
  const std::vector<Request> months = Forward(1, true);
  for (std::size_t i = 0; i < units.size(); i += 3) {
    SCOPED_TRACE(units[i].unit);
    Ask(*by_unit, units[i]);
    ASSERT_EQ(Visible(*by_unit), Expected(units[i]));
    Ask(*by_month, months[i * 4 + 1]);
    ASSERT_EQ(Visible(*by_month), Expected(months[i * 4 + 1]));
    const Request& other = units[units.size() - 1 - i];
    Ask(*backward, other);
    std::vector<int64_t> seen = Visible(*backward);
    std::vector<int64_t> expected = Expected(other);
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen, expected) << "the rows of a key, in whatever order among equal keys";
    if (i % 300 == 0) {
      EXPECT_TRUE(connection_->HasTable("EFDUNIDIMOBCUSTOORC"));
      auto whole = ExecutarSQL("SELECT NUMCADIMOB FROM EFDUNIDIMOBILIARIA", nullptr, false, true,
                               -1, "", connection_.get(), true);
      EXPECT_TRUE(whole->IsEmpty());
    }
  }
}

TEST_P(StreamedRangesTest, ADataSetOutlivingItsConnectionKeepsTheRowsAhead) {
  auto dataset = Open();
  const std::vector<int> units = UnitsInKeyOrder();
  Ask(*dataset, {units[2500], 1});
  connection_.reset();  // the statement is read to its end before the connection closes
  for (std::size_t i = 2500; i < units.size(); i += 50) {
    SCOPED_TRACE(units[i]);
    Ask(*dataset, {units[i], 2});
    EXPECT_EQ(Visible(*dataset), Expected({units[i], 2}));
  }
  KRW_EXPECT_THROW_MSG(Ask(*dataset, {units[0], 1}), Exception,
                       "as linhas já percorridas do conjunto de dados não podem mais ser relidas: "
                       "a leitura da consulta terminou");
}

INSTANTIATE_TEST_SUITE_P(Backends, StreamedRangesTest, ::testing::ValuesIn(test::AllBackends()),
                         [](const auto& param_info) {
                           return std::string(test::BackendName(param_info.param));
                         });

TEST(StreamedRangesCheckTest, ARowReadOnlyAsTheDataSetIsReleasedIsStillChecked) {
  test::TempDir dir;
  const std::string path = dir.File("late.db");
  // A key that does not fit 32 bits, in the last row the statement returns.
  test::CreateSqliteDatabase(path, FixtureRows() +
                                       "INSERT INTO EFDUNIDIMOBCUSTOORC (CODIGOEMPRESA, "
                                       "CODIGOESTAB, NUMCADIMOB, COMPRECEB, SEQUENCIA) VALUES (9, "
                                       "1, 4294967297, '2024-01-01', 1);\n");
  auto connection = OpenSqlite(path);
  PrintScope print(connection.get());
  auto dataset = AsClientDataSet(ExecutarSQL(
      "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLCUSORCAJU FROM "
      "EFDUNIDIMOBCUSTOORC Order by CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, SEQUENCIA",
      nullptr, true, false, 10, "", connection.get(), true));
  const int64_t keys[] = {1, 1, 3};
  dataset->SetRangeKeys(keys, 3, nullptr);
  EXPECT_EQ(Visible(*dataset), Expected({3, 0}));
  dataset.reset();
  KRW_EXPECT_THROW_MSG(
      print.Finish(), EDatabaseError,
      "a chave NUMCADIMOB = 4294967297 não cabe em um inteiro de 32 bits; instrução: "
      "SELECT CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, COMPRECEB, VLCUSORCAJU "
      "FROM EFDUNIDIMOBCUSTOORC Order by CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB, "
      "COMPRECEB, SEQUENCIA");
}

}  // namespace
}  // namespace krw
