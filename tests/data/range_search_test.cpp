// Ranges on integer and date keys are searched from where the last range began; whatever the
// order in which ranges are asked for, each must hold exactly the rows whose keys are equal.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "krw/data.h"
#include "krw/host/dataset_loader.h"
#include "krw/platform.h"
#include "support/throw_message.h"

namespace krw {
namespace {

struct Row {
  int64_t company, estab, unit;
  int month;  // 0: no month
};

// Rows in key order with runs of one, two and three equal keys, gaps in every key, and a last
// unit whose rows reach the end of the dataset. Column 4 holds the row's position. The
// establishment column may be of another type, as a host's table may declare it.
std::unique_ptr<TkClientDataSet> MakeDataSet(const std::vector<Row>& rows,
                                             TFieldType estab_type = TFieldType::ftInteger) {
  auto dataset = std::make_unique<TkClientDataSet>();
  DataSetLoader load(*dataset);
  load.AddField("CODIGOEMPRESA", TFieldType::ftInteger);
  load.AddField("CODIGOESTAB", estab_type);
  load.AddField("NUMCADIMOB", TFieldType::ftInteger);
  load.AddField("COMPRECEB", TFieldType::ftDate);
  load.AddField("POSICAO", TFieldType::ftInteger);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    load.AppendInteger(0, rows[i].company);
    if (estab_type == TFieldType::ftInteger) {
      load.AppendInteger(1, rows[i].estab);
    } else if (estab_type == TFieldType::ftString) {
      load.AppendText(1, std::to_string(rows[i].estab));
    } else {
      load.AppendReal(1, static_cast<double>(rows[i].estab));
    }
    load.AppendInteger(2, rows[i].unit);
    load.AppendReal(3, EncodeDate(2024, rows[i].month, 1));
    load.AppendInteger(4, static_cast<int64_t>(i));
  }
  load.Finish();
  DataSetLoader::SetIndex(*dataset, {0, 1, 2, 3});
  return dataset;
}

const std::vector<Row> kRows = {
    {1, 1, 1, 1},  {1, 1, 1, 2},  {1, 1, 1, 2},  {1, 1, 3, 1},  {1, 1, 3, 3},  {1, 1, 3, 3},
    {1, 1, 3, 3},  {1, 2, 4, 1},  {1, 2, 7, 5},  {2, 1, 8, 1},  {2, 1, 8, 2},  {2, 1, 9, 12},
    {2, 3, 10, 1}, {2, 3, 10, 2}, {2, 3, 10, 3}, {2, 3, 10, 4}, {2, 3, 10, 5}, {2, 3, 10, 6},
};

// The positions a range on `key` must show, by a scan of the whole table.
std::vector<int64_t> Expected(const Row& key, bool with_month) {
  std::vector<int64_t> positions;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& r = kRows[i];
    if (r.company == key.company && r.estab == key.estab && r.unit == key.unit &&
        (!with_month || r.month == key.month)) {
      positions.push_back(static_cast<int64_t>(i));
    }
  }
  return positions;
}

std::vector<int64_t> Visible(TkClientDataSet& dataset) {
  std::vector<int64_t> positions;
  while (!dataset.Eof()) {
    positions.push_back(dataset.Fields(4)->AsInteger());
    dataset.Next();
  }
  return positions;
}

// Every key of the table and keys around them that the table lacks, in key order.
std::vector<Row> Probes() {
  std::vector<Row> probes = {{0, 0, 0, 1},  {1, 1, 0, 1}, {1, 1, 2, 1}, {1, 1, 3, 2},
                             {1, 2, 5, 1},  {1, 3, 1, 1}, {2, 2, 1, 1}, {2, 3, 10, 7},
                             {2, 3, 11, 1}, {3, 1, 1, 1}};
  probes.insert(probes.end(), kRows.begin(), kRows.end());
  std::sort(probes.begin(), probes.end(), [](const Row& a, const Row& b) {
    return std::tie(a.company, a.estab, a.unit, a.month) <
           std::tie(b.company, b.estab, b.unit, b.month);
  });
  return probes;
}

TEST(RangeSearchTest, EveryOrderOfRangesShowsExactlyTheRowsOfTheKey) {
  const std::vector<Row> forward = Probes();
  const std::vector<Row> backward(forward.rbegin(), forward.rend());
  std::vector<Row> alternating;  // far jumps in both directions
  for (std::size_t i = 0, j = forward.size() - 1; i <= j; ++i, --j) {
    alternating.push_back(forward[i]);
    if (i != j) alternating.push_back(forward[j]);
    if (j == 0) break;
  }
  std::vector<Row> repeated;  // each key twice in a row, as two sold rows of one month ask
  for (const Row& r : forward) repeated.insert(repeated.end(), {r, r});
  const struct {
    const char* name;
    const std::vector<Row>& keys;
  } orders[] = {{"forward", forward},
                {"backward", backward},
                {"alternating", alternating},
                {"repeated", repeated}};

  for (const bool with_month : {true, false}) {
    for (const auto& order : orders) {
      SCOPED_TRACE(std::string(order.name) + (with_month ? ", four keys" : ", three keys"));
      const auto dataset = MakeDataSet(kRows);
      for (const Row& key : order.keys) {
        SCOPED_TRACE(testing::Message()
                     << key.company << "/" << key.estab << "/" << key.unit << "/" << key.month);
        const int64_t keys[] = {key.company, key.estab, key.unit};
        const TDateTime month = EncodeDate(2024, key.month, 1);
        dataset->CancelRange();
        dataset->SetRangeKeys(keys, 3, with_month ? &month : nullptr);
        EXPECT_EQ(Visible(*dataset), Expected(key, with_month));
      }
    }
  }
}

// SetRangeKeys is SetRange with the keys as both start and end, on the typed search and on the
// general one (a key column that is not an integer): the same rows, the cursor on the first.
TEST(RangeSearchTest, TheKeyFormAgreesWithSetRange) {
  for (const TFieldType estab_type :
       {TFieldType::ftInteger, TFieldType::ftFloat, TFieldType::ftString}) {
    for (const bool with_month : {true, false}) {
      SCOPED_TRACE(testing::Message() << "establishment type " << static_cast<int>(estab_type)
                                      << (with_month ? ", four keys" : ", three keys"));
      const auto by_keys = MakeDataSet(kRows, estab_type);
      const auto by_variants = MakeDataSet(kRows, estab_type);
      for (const Row& key : Probes()) {
        SCOPED_TRACE(testing::Message()
                     << key.company << "/" << key.estab << "/" << key.unit << "/" << key.month);
        const int64_t keys[] = {key.company, key.estab, key.unit};
        const TDateTime month = EncodeDate(2024, key.month, 1);
        std::vector<Variant> values = {Variant::Integer(key.company), Variant::Integer(key.estab),
                                       Variant::Integer(key.unit)};
        if (with_month) values.push_back(Variant::DateTime(month));
        by_keys->SetRangeKeys(keys, 3, with_month ? &month : nullptr);
        by_variants->SetRange(values, values);
        EXPECT_EQ(by_keys->RecordCount(), by_variants->RecordCount());
        const std::vector<int64_t> rows = Visible(*by_keys);
        EXPECT_EQ(rows, Visible(*by_variants));
        EXPECT_EQ(rows, Expected(key, with_month));
      }
    }
  }
  // Too many keys: the same refusal.
  const auto dataset = MakeDataSet(kRows);
  DataSetLoader::SetIndex(*dataset, {0, 1});
  const int64_t keys[] = {1, 1, 1};
  const std::vector<Variant> values(3, Variant::Integer(1));
  KRW_EXPECT_THROW_MSG(dataset->SetRangeKeys(keys, 3, nullptr), Exception,
                       "SetRange: mais valores (3) que colunas no índice (2)");
  KRW_EXPECT_THROW_MSG(dataset->SetRange(values, values), Exception,
                       "SetRange: mais valores (3) que colunas no índice (2)");
}

TEST(RangeSearchTest, EmptyAndSingleRowDataSets) {
  const int64_t keys[] = {1, 1, 1};
  const TDateTime january = EncodeDate(2024, 1, 1);
  const auto empty = MakeDataSet({});
  empty->SetRangeKeys(keys, 3, &january);
  EXPECT_TRUE(empty->Eof());
  EXPECT_TRUE(empty->IsEmpty());

  const auto single = MakeDataSet({{1, 1, 1, 1}});
  single->SetRangeKeys(keys, 3, &january);
  EXPECT_EQ(Visible(*single), std::vector<int64_t>{0});
  const int64_t above[] = {1, 1, 2};
  single->SetRangeKeys(above, 3, &january);
  EXPECT_TRUE(single->IsEmpty());
  const int64_t below[] = {0, 9, 9};
  single->SetRangeKeys(below, 3, nullptr);
  EXPECT_TRUE(single->IsEmpty());
  single->SetRangeKeys(keys, 3, nullptr);
  EXPECT_EQ(Visible(*single), std::vector<int64_t>{0});
}

}  // namespace
}  // namespace krw
