// Fields, datasets, client datasets with ranges, and the statement runner.

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <iterator>
#include <numeric>

#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/fault.h"

namespace krw {

namespace {

ProgressCallback g_progress_callback = nullptr;
void* g_progress_context = nullptr;
TkSQLConnection* g_current_connection = nullptr;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

int64_t ParseInteger(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) {
    throw EConvertError("'" + std::string(text) + "' não é um número inteiro válido");
  }
  return value;
}

double ParseFloat(std::string_view text) {
  // Texts in a float column come from the database, written with a decimal point; the locale's
  // comma is accepted too.
  std::string copy(text);
  std::replace(copy.begin(), copy.end(), ',', '.');
  double value = 0;
  const char* end = copy.data() + copy.size();
  const auto [ptr, ec] = std::from_chars(copy.data(), end, value);
  if (ec != std::errc() || ptr != end || copy.empty()) {
    throw EConvertError("'" + std::string(text) + "' não é um número válido");
  }
  return value;
}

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
        return CompareReal(column, row, ParseFloat(key.AsText()));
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

// Compares two rows of one column, for the check that rows are in index order.
int CompareRows(const ColumnData& column, std::size_t a, std::size_t b) {
  switch (column.type) {
    case TFieldType::ftInteger:
      return column.integers[a] < column.integers[b] ? -1
                                                     : (column.integers[a] > column.integers[b]);
    case TFieldType::ftString: {
      const int c = column.TextAt(a).compare(column.TextAt(b));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      return column.reals[a] < column.reals[b] ? -1 : (column.reals[a] > column.reals[b]);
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

// The columns of a statement's final "Order by" clause, as written (without ASC/DESC).
std::vector<std::string> OrderByColumns(std::string_view statement) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i + 8 <= statement.size(); ++i) {
    if (EqualsIgnoringAsciiCase(statement.substr(i, 5), "ORDER")) {
      std::size_t j = i + 5;
      if (j >= statement.size() || static_cast<unsigned char>(statement[j]) > 32) continue;
      while (j < statement.size() && static_cast<unsigned char>(statement[j]) <= 32) ++j;
      if (j + 2 <= statement.size() && EqualsIgnoringAsciiCase(statement.substr(j, 2), "BY")) {
        found = j + 2;
      }
    }
  }
  std::vector<std::string> columns;
  if (found == std::string_view::npos) return columns;
  std::string_view rest = statement.substr(found);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string item = Trim(rest.substr(0, comma));
    const std::size_t blank = item.find_first_of(" \t\r\n");
    if (blank != std::string::npos) item.resize(blank);  // drops ASC / DESC / NULLS ...
    if (!item.empty()) columns.push_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return columns;
}

// The values a print may read are checked once, as they arrive: a key column (CODIGOEMPRESA,
// CODIGOESTAB, NUMCADIMOB) must fit the report's 32-bit key fields, or one unit's money would be
// printed under another unit; a numeric column must hold finite numbers, or "INF" would be printed
// and every total beside it lost. Every row counts, also those no range will ever show.
void CheckLoadedValues(const TDataSet& dataset) {
  static constexpr const char* kKeyColumns[] = {"CODIGOEMPRESA", "CODIGOESTAB", "NUMCADIMOB"};
  constexpr int64_t kLow = INT32_MIN;
  constexpr int64_t kHigh = INT32_MAX;
  for (int c = 0; c < dataset.FieldCount(); ++c) {
    const std::string& name = dataset.Fields(c)->FieldName();
    const ColumnData& column = dataset.Column(c);
    const bool key = std::any_of(std::begin(kKeyColumns), std::end(kKeyColumns),
                                 [&](const char* k) { return EqualsIgnoringAsciiCase(name, k); });
    auto key_error = [&](const std::string& shown) {
      return EDatabaseError("a chave " + name + " = " + shown +
                            " não cabe em um inteiro de 32 bits");
    };
    for (std::size_t row = 0; row < column.size(); ++row) {
      if (column.IsNull(row)) continue;
      switch (column.type) {
        case TFieldType::ftInteger:
          if (key && (column.integers[row] < kLow || column.integers[row] > kHigh))
            throw key_error(std::to_string(column.integers[row]));
          break;
        case TFieldType::ftFloat: {
          const double v = column.reals[row];
          if (!std::isfinite(v)) {
            throw EDatabaseError("valor não finito na coluna " + name + ": " +
                                 (std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity")));
          }
          if (key && !(std::trunc(v) >= static_cast<double>(kLow) &&
                       std::trunc(v) <= static_cast<double>(kHigh))) {
            throw key_error(FloatToStr(v));
          }
          break;
        }
        case TFieldType::ftString: {
          if (!key) break;
          const std::string_view text = column.TextAt(row);
          int64_t value = 0;
          const std::errc ec = std::from_chars(text.data(), text.data() + text.size(), value).ec;
          if (ec == std::errc::result_out_of_range ||
              (ec == std::errc() && (value < kLow || value > kHigh))) {
            throw key_error(std::string(text.substr(0, 40)));
          }
          break;
        }
        default:
          break;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ColumnData, TField

std::size_t ColumnData::size() const noexcept {
  switch (type) {
    case TFieldType::ftInteger:
      return integers.size();
    case TFieldType::ftString:
      return text_ends.size();
    default:
      return reals.size();
  }
}

TField::TField(TDataSet* dataset, std::string name, int index, TFieldType type)
    : dataset_(dataset), name_(std::move(name)), index_(index), type_(type) {}

bool TField::IsNull() const {
  const std::size_t row = dataset_->CurrentRow();
  return row == TDataSet::npos || dataset_->Column(index_).IsNull(row);
}

std::string TField::AsString() const {
  const std::size_t row = dataset_->CurrentRow();
  const ColumnData& column = dataset_->Column(index_);
  if (row == TDataSet::npos || column.IsNull(row)) return std::string();
  switch (type_) {
    case TFieldType::ftInteger:
      return std::to_string(column.integers[row]);
    case TFieldType::ftFloat:
      return FloatToStr(column.reals[row]);
    case TFieldType::ftDate:
      return DateToStr(column.reals[row]);
    case TFieldType::ftDateTime:
      return DateTimeToStr(column.reals[row]);
    case TFieldType::ftString:
      return std::string(column.TextAt(row));
  }
  return std::string();
}

int64_t TField::AsInteger() const {
  const std::size_t row = dataset_->CurrentRow();
  const ColumnData& column = dataset_->Column(index_);
  if (row == TDataSet::npos || column.IsNull(row)) return 0;
  switch (type_) {
    case TFieldType::ftInteger:
      return column.integers[row];
    case TFieldType::ftString:
      return ParseInteger(column.TextAt(row));
    default: {
      const double v = std::trunc(column.reals[row]);
      if (!(v >= -9.2e18 && v <= 9.2e18)) {
        throw EConvertError("'" + FloatToStr(column.reals[row]) +
                            "' não é um número inteiro válido");
      }
      return static_cast<int64_t>(v);
    }
  }
}

double TField::AsFloat() const {
  const std::size_t row = dataset_->CurrentRow();
  const ColumnData& column = dataset_->Column(index_);
  if (row == TDataSet::npos || column.IsNull(row)) return 0;
  switch (type_) {
    case TFieldType::ftInteger:
      return static_cast<double>(column.integers[row]);
    case TFieldType::ftString: {
      const std::string_view text = column.TextAt(row);
      return text.empty() ? 0.0 : ParseFloat(text);
    }
    default:
      return column.reals[row];
  }
}

TDateTime TField::AsDateTime() const {
  const std::size_t row = dataset_->CurrentRow();
  const ColumnData& column = dataset_->Column(index_);
  if (row == TDataSet::npos || column.IsNull(row)) return 0;
  switch (type_) {
    case TFieldType::ftInteger:
      return static_cast<double>(column.integers[row]);
    case TFieldType::ftString: {
      const std::string_view text = column.TextAt(row);
      return text.empty() ? 0.0 : StrToDateTime(text);
    }
    default:
      return column.reals[row];
  }
}

// ---------------------------------------------------------------------------------------------
// TDataSet

TDataSet::TDataSet() = default;
TDataSet::~TDataSet() = default;

int TDataSet::AddField(std::string name, TFieldType type) {
  const int index = static_cast<int>(fields_.size());
  fields_.push_back(std::make_unique<TField>(this, std::move(name), index, type));
  columns_.emplace_back();
  columns_.back().type = type;
  return index;
}

void TDataSet::Reserve(std::size_t rows) {
  for (ColumnData& column : columns_) {
    switch (column.type) {
      case TFieldType::ftInteger:
        column.integers.reserve(rows);
        break;
      case TFieldType::ftString:
        column.text_ends.reserve(rows);
        break;
      default:
        column.reals.reserve(rows);
        break;
    }
  }
}

void TDataSet::AppendText(int column, std::string_view value) {
  ColumnData& data = columns_[column];
  data.text.append(value);
  data.text_ends.push_back(data.text.size());
}

void TDataSet::AppendNull(int column) {
  ColumnData& data = columns_[column];
  data.nulls.resize(data.size(), 0);
  data.nulls.push_back(1);
  switch (data.type) {
    case TFieldType::ftInteger:
      data.integers.push_back(0);
      break;
    case TFieldType::ftString:
      data.text_ends.push_back(data.text.size());
      break;
    default:
      data.reals.push_back(0);
      break;
  }
}

void TDataSet::FinishLoad() {
  rows_ = columns_.empty() ? 0 : columns_.front().size();
  for (ColumnData& column : columns_) {
    if (column.size() != rows_)
      throw Exception("conjunto de dados com colunas de tamanhos diferentes");
    if (!column.nulls.empty()) column.nulls.resize(rows_, 0);
    // The columns keep the capacity they grew to: the part never written costs address space
    // only, while trimming it would copy every column once more at its full size.
  }
  begin_ = 0;
  end_ = rows_;
  First();
}

void TDataSet::First() noexcept {
  row_ = begin_;
  eof_ = begin_ == end_;
}

void TDataSet::Next() noexcept {
  if (eof_) return;
  if (row_ + 1 < end_) {
    ++row_;
  } else {
    eof_ = true;
  }
  if (reports_progress_ && g_progress_callback != nullptr && ((row_ & 0xFFF) == 0 || eof_)) {
    g_progress_callback(g_progress_context, eof_ ? rows_ : row_, rows_);
  }
}

TField* TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) {
    throw Exception("índice de campo fora do intervalo: " + std::to_string(index));
  }
  return fields_[index].get();
}

TField* TDataSet::FindField(std::string_view name) const noexcept {
  for (const auto& field : fields_) {
    if (EqualsIgnoringAsciiCase(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) throw Exception("Campo '" + std::string(name) + "' não encontrado");
  return field;
}

// ---------------------------------------------------------------------------------------------
// TkClientDataSet

void TkClientDataSet::SetIndexFields(std::vector<int> columns) {
  index_ = std::move(columns);
  if (index_.empty() || rows_ < 2) return;
  auto compare = [this](std::size_t a, std::size_t b) {
    for (int c : index_) {
      const int r = CompareRows(columns_[c], a, b);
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
  CancelRange();
}

void TkClientDataSet::SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end) {
  testing::CheckFault(testing::FaultSite::kSetRange);
  if (start.size() != end.size()) {
    throw Exception("SetRange: início e fim com números diferentes de valores");
  }
  if (start.size() > index_.size()) {
    throw Exception("SetRange: mais valores (" + std::to_string(start.size()) +
                    ") que colunas no índice (" + std::to_string(index_.size()) + ")");
  }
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
  testing::CheckFault(testing::FaultSite::kSetRange);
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
  const int64_t* integer_keys[kMaxTypedKeys] = {};
  for (int k = 0; k < key_count && typed; ++k) {
    const ColumnData& column = columns_[index_[k]];
    typed = column.type == TFieldType::ftInteger;
    if (typed) integer_keys[k] = column.integers.data();
  }
  const double* date_column = nullptr;
  if (typed && date_key != nullptr) {
    const ColumnData& column = columns_[index_[key_count]];
    typed = column.type == TFieldType::ftDate || column.type == TFieldType::ftDateTime;
    date_column = column.reals.data();
  }
  if (typed) {
    auto compare = [&](std::size_t row) {
      for (int k = 0; k < key_count; ++k) {
        const int64_t v = integer_keys[k][row];
        if (v != keys[k]) return v < keys[k] ? -1 : 1;
      }
      if (date_column == nullptr) return 0;
      const double v = date_column[row];
      return v < *date_key ? -1 : (v > *date_key ? 1 : 0);
    };
    const std::size_t first =
        PartitionPointNear(range_hint_, rows_, [&](std::size_t row) { return compare(row) < 0; });
    const std::size_t last =
        PartitionPointNear(first, rows_, [&](std::size_t row) { return compare(row) <= 0; });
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

void TkClientDataSet::CancelRange() noexcept {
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

// ---------------------------------------------------------------------------------------------
// The statement runner

void SetProgressCallback(ProgressCallback callback, void* context) noexcept {
  g_progress_callback = callback;
  g_progress_context = context;
}

void SetCurrentConnection(TkSQLConnection* connection) noexcept {
  g_current_connection = connection;
}

TkSQLConnection* CurrentConnection() noexcept {
  return g_current_connection;
}

std::unique_ptr<TDataSet> ExecutarSQL(const std::string& statement, TParams* /*params*/,
                                      bool client, bool /*unidirectional*/, int /*packet_records*/,
                                      const std::string& /*provider_name*/,
                                      TkSQLConnection* connection, bool /*read_only*/) {
  testing::CheckFault(testing::FaultSite::kExecutarSQL);
  TkSQLConnection* const target = connection != nullptr ? connection : CurrentConnection();
  if (target == nullptr) throw Exception("nenhuma conexão com o banco de dados");

  std::unique_ptr<TDataSet> dataset;
  TkClientDataSet* client_dataset = nullptr;
  if (client) {
    auto owned = std::make_unique<TkClientDataSet>();
    client_dataset = owned.get();
    dataset = std::move(owned);
  } else {
    dataset = std::make_unique<TDataSet>();
    dataset->SetReportsProgress(true);
  }
  try {
    target->Query(statement, *dataset);
    if (PrintScope::Active()) CheckLoadedValues(*dataset);
  } catch (EDatabaseError& error) {
    error.AddContext(statement);
    throw;
  }
  if (client_dataset != nullptr) {
    // The index: the Order by columns, as far as they are selected (a sort column that is not
    // selected, such as the budgeted costs' sequence, only orders rows of equal keys).
    std::vector<int> index;
    for (const std::string& name : OrderByColumns(statement)) {
      const TField* field = client_dataset->FindField(name);
      if (field == nullptr) break;
      index.push_back(field->Index());
    }
    client_dataset->SetIndexFields(std::move(index));
  }
  return dataset;
}

void DestruirSQL(std::unique_ptr<TDataSet>& dataset) noexcept {
  dataset.reset();
}
void DestruirSQL(std::unique_ptr<TkClientDataSet>& dataset) noexcept {
  dataset.reset();
}

std::unique_ptr<TkClientDataSet> AsClientDataSet(std::unique_ptr<TDataSet> dataset) {
  auto* client = dynamic_cast<TkClientDataSet*>(dataset.get());
  if (client == nullptr) throw EInvalidCast("Conversão de tipo inválida");
  dataset.release();
  return std::unique_ptr<TkClientDataSet>(client);
}

}  // namespace krw
