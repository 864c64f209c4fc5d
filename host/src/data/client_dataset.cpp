// Client datasets: the index on the statement's Order by columns and the ranges on it.

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "data/field_values.h"
#include "krw/data.h"
#include "krw/host/dataset_loader.h"
#include "krw/host/fault.h"

namespace krw {

namespace {

// Rows read at a time while a range waits for its rows to arrive.
constexpr std::size_t kRangeChunkRows = 256;
// Rows passed by the ranges that are kept at least before they are released.
constexpr std::size_t kReleaseRows = 4096;

// -1, 0, 1 as the row's value in `column` is below, equal to or above `key`.
int CompareInteger(const ColumnData& column, std::size_t row, int64_t key) {
  switch (column.type) {
    case TFieldType::ftInteger: {
      const int64_t v = column.integers[row];
      return v < key ? -1 : (v > key ? 1 : 0);
    }
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: {
      const double v = column.reals[row];
      const double k = static_cast<double>(key);
      return v < k ? -1 : (v > k ? 1 : 0);
    }
    case TFieldType::ftString: {
      const std::string k = std::to_string(key);
      const int c = column.TextAt(row).compare(k);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
  return 0;
}

int CompareReal(const ColumnData& column, std::size_t row, double key) {
  double v = 0;
  switch (column.type) {
    case TFieldType::ftInteger:
      v = static_cast<double>(column.integers[row]);
      break;
    case TFieldType::ftString:
      return CompareInteger(column, row, static_cast<int64_t>(key));
    default:
      v = column.reals[row];
      break;
  }
  return v < key ? -1 : (v > key ? 1 : 0);
}

int CompareVariant(const ColumnData& column, std::size_t row, const Variant& key) {
  switch (key.type()) {
    case Variant::Type::kNull:
      return column.IsNull(row) ? 0 : 1;
    case Variant::Type::kInteger:
      return CompareInteger(column, row, key.AsInteger());
    case Variant::Type::kFloat:
    case Variant::Type::kDateTime:
      return CompareReal(column, row, key.AsFloat());
    case Variant::Type::kText: {
      if (column.type != TFieldType::ftString)
        return CompareReal(column, row, ParseFloatText(key.AsText()));
      const int c = column.TextAt(row).compare(key.AsText());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
  return 0;
}

// The first row in [lo, hi) for which `below` is false, `below` being true for a leading run of
// rows and false after it.
template <class Below>
std::size_t PartitionPoint(std::size_t lo, std::size_t hi, const Below& below) {
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (below(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// PartitionPoint over [0, rows), searched outward from `hint` in doubling steps: a few probes
// when the answer lies near the hint, never more than twice a plain binary search.
template <class Below>
std::size_t PartitionPointNear(std::size_t hint, std::size_t rows, const Below& below) {
  if (hint > rows) hint = rows;
  std::size_t step = 1;
  if (hint < rows && below(hint)) {
    std::size_t lo = hint + 1;  // below() holds before lo
    for (;;) {
      const std::size_t probe = rows - lo > step ? lo + step - 1 : rows;
      if (probe == rows || !below(probe)) return PartitionPoint(lo, probe, below);
      lo = probe + 1;
      step *= 2;
    }
  }
  std::size_t hi = hint;  // below() fails at hi, or hi == rows
  for (;;) {
    if (hi == 0) return 0;
    const std::size_t probe = hi > step ? hi - step : 0;
    if (below(probe)) return PartitionPoint(probe + 1, hi, below);
    hi = probe;
    step *= 2;
  }
}

// Reorders a column's rows: row i of the result is row order[i] of the input.
void Permute(ColumnData& column, const std::vector<std::size_t>& order) {
  if (!column.nulls.empty()) {
    std::vector<uint8_t> nulls(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) nulls[i] = column.nulls[order[i]];
    column.nulls.swap(nulls);
  }
  switch (column.type) {
    case TFieldType::ftInteger: {
      std::vector<int64_t> values(order.size());
      for (std::size_t i = 0; i < order.size(); ++i) values[i] = column.integers[order[i]];
      column.integers.swap(values);
      break;
    }
    case TFieldType::ftString: {
      std::string text;
      text.reserve(column.text.size());
      std::vector<uint64_t> ends(order.size());
      for (std::size_t i = 0; i < order.size(); ++i) {
        text.append(column.TextAt(order[i]));
        ends[i] = text.size();
      }
      column.text.swap(text);
      column.text_ends.swap(ends);
      break;
    }
    default: {
      std::vector<double> values(order.size());
      for (std::size_t i = 0; i < order.size(); ++i) values[i] = column.reals[order[i]];
      column.reals.swap(values);
      break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TkClientDataSet

void TkClientDataSet::SetIndexFields(std::vector<int> columns) {
  index_ = std::move(columns);
  // Rows still to be read are checked for their order as they arrive; one out of order makes
  // the dataset read whole and sorted, as here.
  if (streaming_) {
    order_ = &index_;
    return;
  }
  SortOnIndex();
}

void TkClientDataSet::MakeWhole() {
  if (!streaming_) return;
  LoadWhole();
  SortOnIndex();
  range_hint_ = 0;
  pending_all_ = false;
  begin_ = 0;
  end_ = rows_;
  row_ = 0;
  eof_ = rows_ == 0;
}

void TkClientDataSet::SortOnIndex() {
  if (index_.empty() || rows_ < 2) return;
  auto compare = [this](std::size_t a, std::size_t b) {
    for (int c : index_) {
      const int r = CompareRowValues(columns_[c], a, b);
      if (r != 0) return r;
    }
    return 0;
  };
  bool sorted = true;
  for (std::size_t i = 1; i < rows_ && sorted; ++i) sorted = compare(i - 1, i) <= 0;
  if (sorted) return;
  // The database's collation may order texts differently from a byte comparison; the ranges need
  // byte order, and a stable sort keeps the statement's order among equal keys.
  std::vector<std::size_t> order(rows_);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return compare(a, b) < 0; });
  for (ColumnData& column : columns_) Permute(column, order);
  ShowEveryRow();
}

void TkClientDataSet::SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end) {
  fault::Check(fault::Site::kSetRange);
  if (start.size() != end.size()) {
    throw Exception("SetRange: início e fim com números diferentes de valores");
  }
  if (start.size() > index_.size()) {
    throw Exception("SetRange: mais valores (" + std::to_string(start.size()) +
                    ") que colunas no índice (" + std::to_string(index_.size()) + ")");
  }
  MakeWhole();
  auto below_start = [&](std::size_t row) {
    for (std::size_t k = 0; k < start.size(); ++k) {
      const int c = CompareVariant(columns_[index_[k]], row, start[k]);
      if (c != 0) return c < 0;
    }
    return false;
  };
  auto not_above_end = [&](std::size_t row) {
    for (std::size_t k = 0; k < end.size(); ++k) {
      const int c = CompareVariant(columns_[index_[k]], row, end[k]);
      if (c != 0) return c < 0;
    }
    return true;
  };
  const std::size_t first = PartitionPoint(0, rows_, below_start);
  begin_ = first;
  end_ = PartitionPoint(first, rows_, not_above_end);
  First();
}

void TkClientDataSet::SetRangeKeys(const int64_t* keys, int key_count, const TDateTime* date_key) {
  fault::Check(fault::Site::kSetRange);
  const std::size_t total_keys = static_cast<std::size_t>(key_count) + (date_key ? 1 : 0);
  if (total_keys > index_.size()) {
    throw Exception("SetRange: mais valores (" + std::to_string(total_keys) +
                    ") que colunas no índice (" + std::to_string(index_.size()) + ")");
  }
  // Integer key columns and a date key column, the shape of every range a print sets, are
  // compared on their stored values directly; their sort order is that of the comparison, so the
  // search can start from the last range.
  constexpr int kMaxTypedKeys = 4;
  bool typed = key_count <= kMaxTypedKeys;
  for (int k = 0; k < key_count && typed; ++k) {
    typed = columns_[index_[k]].type == TFieldType::ftInteger;
  }
  if (typed && date_key != nullptr) {
    const TFieldType type = columns_[index_[key_count]].type;
    typed = type == TFieldType::ftDate || type == TFieldType::ftDateTime;
  }
  if (!typed) MakeWhole();
  pending_all_ = false;
  if (typed) {
    const int64_t* integer_keys[kMaxTypedKeys] = {};
    const double* date_column = nullptr;
    // The columns' storage moves as rows arrive and are released: the pointers are taken anew.
    auto bind = [&] {
      for (int k = 0; k < key_count; ++k) integer_keys[k] = columns_[index_[k]].integers.data();
      if (date_key != nullptr) date_column = columns_[index_[key_count]].reals.data();
    };
    bind();
    auto compare = [&](std::size_t row) {
      for (int k = 0; k < key_count; ++k) {
        const int64_t v = integer_keys[k][row];
        if (v != keys[k]) return v < keys[k] ? -1 : 1;
      }
      if (date_column == nullptr) return 0;
      const double v = date_column[row];
      return v < *date_key ? -1 : (v > *date_key ? 1 : 0);
    };
    if (streaming_) {
      // The rows held begin one row before the last range; a range that starts at or before
      // that row may need rows already released: the statement is read whole once more.
      if (released_ > 0 && (rows_ == 0 || compare(0) >= 0)) {
        MakeWhole();
      } else {
        // Read until a row beyond the range has arrived (or the last one): every row of the
        // range is then held, since the statement returns rows in index order.
        while (!feed_done_ && (rows_ == 0 || compare(rows_ - 1) <= 0)) {
          PullRows(kRangeChunkRows);
          if (out_of_order_) break;
          bind();
        }
        if (out_of_order_) MakeWhole();
      }
      pending_all_ = false;
      bind();
    }
    std::size_t first =
        PartitionPointNear(range_hint_, rows_, [&](std::size_t row) { return compare(row) < 0; });
    std::size_t last =
        PartitionPointNear(first, rows_, [&](std::size_t row) { return compare(row) <= 0; });
    if (streaming_ && first > kReleaseRows && (first - 1) * 2 >= rows_) {
      // The rows before the range are passed: all but the last are released, which keeps the
      // memory held to about twice the largest range.
      const std::size_t drop = first - 1;
      ReleaseFront(drop);
      first -= drop;
      last -= drop;
    }
    range_hint_ = first;
    begin_ = first;
    end_ = last;
    First();
    return;
  }

  auto compare = [&](std::size_t row) {
    for (int k = 0; k < key_count; ++k) {
      const int c = CompareInteger(columns_[index_[k]], row, keys[k]);
      if (c != 0) return c;
    }
    if (date_key != nullptr) return CompareReal(columns_[index_[key_count]], row, *date_key);
    return 0;
  };
  // Equal start and end values: the range is the run of rows whose keys compare equal.
  const std::size_t first =
      PartitionPoint(0, rows_, [&](std::size_t row) { return compare(row) < 0; });
  const std::size_t last =
      PartitionPoint(first, rows_, [&](std::size_t row) { return compare(row) <= 0; });
  begin_ = first;
  end_ = last;
  First();
}

void TkClientDataSet::CancelRange() {
  fault::Check(fault::Site::kCancelRange);
  ShowEveryRow();
}

void TkClientDataSet::ShowEveryRow() noexcept {
  if (streaming_) {
    pending_all_ = true;
    return;
  }
  begin_ = 0;
  end_ = rows_;
  First();
}

TField* TkClientDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) {
    throw Exception("Campo '" + std::string(name) + "' não encontrado no conjunto de dados");
  }
  return field;
}

}  // namespace krw
