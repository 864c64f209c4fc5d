// Fields, datasets and their loading.

#include <algorithm>
#include <charconv>
#include <cmath>

#include "data/field_values.h"
#include "krw/data.h"
#include "krw/host/connection.h"
#include "krw/host/dataset_loader.h"
#include "krw/host/fault.h"
#include "text/ascii.h"

namespace krw {

namespace {

// Rows asked of a feed at a time.
constexpr std::size_t kFeedChunkRows = 1024;

// Per thread, as the current connection: a print reports its own progress.
thread_local ProgressCallback g_progress_callback = nullptr;
thread_local void* g_progress_context = nullptr;

}  // namespace

int64_t ParseIntegerText(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) {
    throw EConvertError("'" + std::string(text) + "' não é um número inteiro válido");
  }
  return value;
}

double ParseFloatText(std::string_view text) {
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

// ---------------------------------------------------------------------------------------------
// ColumnData, TField

// Compares two rows of one column, for the check that rows are in index order.
int CompareRowValues(const ColumnData& column, std::size_t a, std::size_t b) {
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
  return row == TDataSet::npos || dataset_->columns_[index_].IsNull(row);
}

std::string TField::AsString() const {
  fault::Check(fault::Site::kFieldRead);
  const std::size_t row = dataset_->CurrentRow();
  const ColumnData& column = dataset_->columns_[index_];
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
  fault::Check(fault::Site::kFieldRead);
  const std::size_t row = dataset_->CurrentRow();
  const ColumnData& column = dataset_->columns_[index_];
  if (row == TDataSet::npos || column.IsNull(row)) return 0;
  switch (type_) {
    case TFieldType::ftInteger:
      return column.integers[row];
    case TFieldType::ftString:
      return ParseIntegerText(column.TextAt(row));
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
  fault::Check(fault::Site::kFieldRead);
  const std::size_t row = dataset_->CurrentRow();
  const ColumnData& column = dataset_->columns_[index_];
  if (row == TDataSet::npos || column.IsNull(row)) return 0;
  switch (type_) {
    case TFieldType::ftInteger:
      return static_cast<double>(column.integers[row]);
    case TFieldType::ftString: {
      const std::string_view text = column.TextAt(row);
      return text.empty() ? 0.0 : ParseFloatText(text);
    }
    default:
      return column.reals[row];
  }
}

TDateTime TField::AsDateTime() const {
  fault::Check(fault::Site::kFieldRead);
  const std::size_t row = dataset_->CurrentRow();
  const ColumnData& column = dataset_->columns_[index_];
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

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // A print's dataset released before its statement's last row: the rest is read and checked
  // all the same (every row of a print counts), a chunk at a time, and dropped.
  if (feed_ == nullptr || feed_done_ || !check_values_ || !PrintScope::Active()) return;
  try {
    order_ = nullptr;
    while (!feed_done_) {
      ReleaseFront(rows_);
      PullRows(kFeedChunkRows);
    }
  } catch (...) {
    PrintScope::Defer(std::current_exception());
  }
}

RowFeed::~RowFeed() = default;

// ---------------------------------------------------------------------------------------------
// DataSetLoader

int DataSetLoader::AddField(std::string name, TFieldType type) {
  const int index = dataset_.FieldCount();
  dataset_.fields_.push_back(std::make_unique<TField>(&dataset_, std::move(name), index, type));
  dataset_.columns_.emplace_back();
  dataset_.columns_.back().type = type;
  return index;
}

void DataSetLoader::Reserve(std::size_t rows) {
  for (ColumnData& column : dataset_.columns_) {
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

void DataSetLoader::AppendText(int column, std::string_view value) {
  ColumnData& data = dataset_.columns_[column];
  data.text.append(value);
  data.text_ends.push_back(data.text.size());
}

void DataSetLoader::AppendNull(int column) {
  ColumnData& data = dataset_.columns_[column];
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

void DataSetLoader::AppendRows(const std::vector<ColumnData>& rows, std::size_t from,
                               std::size_t to) {
  if (from >= to) return;
  const auto first = static_cast<std::ptrdiff_t>(from);
  const auto last = static_cast<std::ptrdiff_t>(to);
  for (std::size_t c = 0; c < rows.size(); ++c) {
    const ColumnData& source = rows[c];
    ColumnData& target = dataset_.columns_[c];
    // A loader's null flags end at the last null stored: the rows after it are not null.
    if (source.nulls.size() > from) {
      const auto flagged = static_cast<std::ptrdiff_t>(std::min(to, source.nulls.size()));
      target.nulls.resize(target.size(), 0);
      target.nulls.insert(target.nulls.end(), source.nulls.begin() + first,
                          source.nulls.begin() + flagged);
    }
    switch (source.type) {
      case TFieldType::ftInteger:
        target.integers.insert(target.integers.end(), source.integers.begin() + first,
                               source.integers.begin() + last);
        break;
      case TFieldType::ftString: {
        const uint64_t begin = from == 0 ? 0 : source.text_ends[from - 1];
        const uint64_t shift = target.text.size() - begin;
        target.text.append(source.text, begin, source.text_ends[to - 1] - begin);
        for (std::size_t row = from; row < to; ++row)
          target.text_ends.push_back(source.text_ends[row] + shift);
        break;
      }
      default:
        target.reals.insert(target.reals.end(), source.reals.begin() + first,
                            source.reals.begin() + last);
        break;
    }
  }
}

std::vector<ColumnData> DataSetLoader::TakeRows(TDataSet& dataset) {
  std::vector<ColumnData> rows(dataset.columns_.size());
  for (std::size_t c = 0; c < rows.size(); ++c) {
    rows[c].type = dataset.columns_[c].type;
    std::swap(rows[c], dataset.columns_[c]);
  }
  dataset.rows_ = dataset.begin_ = dataset.end_ = dataset.row_ = 0;
  dataset.eof_ = true;
  return rows;
}

void DataSetLoader::Finish() {
  dataset_.FinishLoad();
}

void DataSetLoader::Stream(std::unique_ptr<RowFeed> feed, bool check_values) {
  dataset_.feed_ = std::move(feed);
  dataset_.feed_done_ = false;
  dataset_.streaming_ = true;
  dataset_.pending_all_ = true;
  dataset_.check_values_ = check_values;
  dataset_.rows_ = dataset_.begin_ = dataset_.end_ = dataset_.row_ = 0;
  dataset_.eof_ = true;
}

void DataSetLoader::DetachFeed(TDataSet& dataset) noexcept {
  try {
    while (!dataset.feed_done_) dataset.PullRows(kFeedChunkRows);
  } catch (...) {
    // PullRows kept the failure; the next read that needs rows raises it.
  }
  dataset.feed_done_ = true;
  dataset.feed_.reset();
}

// ---------------------------------------------------------------------------------------------
// TDataSet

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

void TDataSet::PullRows(std::size_t rows) {
  if (feed_error_ != nullptr) std::rethrow_exception(feed_error_);
  if (feed_done_ || feed_ == nullptr) return;
  const std::size_t from = rows_;
  try {
    DataSetLoader into(*this);
    const bool more = feed_->Fetch(into, rows);
    const std::size_t count = columns_.empty() ? 0 : columns_.front().size();
    for (ColumnData& column : columns_) {
      if (column.size() != count)
        throw Exception("conjunto de dados com colunas de tamanhos diferentes");
      if (!column.nulls.empty()) column.nulls.resize(count, 0);
    }
    rows_ = count;
    if (check_values_) CheckRowValues(*this, from);
    if (order_ != nullptr && !out_of_order_) {
      for (std::size_t row = from == 0 ? 1 : from; row < rows_ && !out_of_order_; ++row) {
        for (int c : *order_) {
          const int r = CompareRowValues(columns_[c], row - 1, row);
          if (r != 0) {
            out_of_order_ = r > 0;
            break;
          }
        }
      }
    }
    if (!more) feed_done_ = true;
  } catch (EDatabaseError& error) {
    error.AddContext(feed_->Statement());
    feed_error_ = std::current_exception();
    feed_done_ = true;
    throw;
  } catch (...) {
    feed_error_ = std::current_exception();
    feed_done_ = true;
    throw;
  }
}

void TDataSet::ReleaseFront(std::size_t rows) {
  if (rows == 0) return;
  const auto drop = static_cast<std::ptrdiff_t>(rows);
  for (ColumnData& column : columns_) {
    if (!column.nulls.empty())
      column.nulls.erase(column.nulls.begin(), column.nulls.begin() + drop);
    switch (column.type) {
      case TFieldType::ftInteger:
        column.integers.erase(column.integers.begin(), column.integers.begin() + drop);
        break;
      case TFieldType::ftString: {
        const uint64_t offset = column.text_ends[rows - 1];
        column.text.erase(0, offset);
        column.text_ends.erase(column.text_ends.begin(), column.text_ends.begin() + drop);
        for (uint64_t& end : column.text_ends) end -= offset;
        break;
      }
      default:
        column.reals.erase(column.reals.begin(), column.reals.begin() + drop);
        break;
    }
  }
  rows_ -= rows;
  released_ += rows;
}

void TDataSet::LoadWhole() {
  if (!streaming_) return;
  if (feed_error_ != nullptr) std::rethrow_exception(feed_error_);
  if (released_ > 0 || out_of_order_) {
    if (feed_ == nullptr) {
      throw Exception(
          "as linhas já percorridas do conjunto de dados não podem mais ser relidas: a leitura "
          "da consulta terminou");
    }
    if (released_ > 0) {
      // The rows passed are read again from the statement's first row.
      for (ColumnData& column : columns_) {
        column.integers.clear();
        column.reals.clear();
        column.text_ends.clear();
        column.text.clear();
        column.nulls.clear();
      }
      rows_ = begin_ = end_ = row_ = 0;
      released_ = 0;
      try {
        feed_->Restart();
      } catch (EDatabaseError& error) {
        error.AddContext(feed_->Statement());
        feed_error_ = std::current_exception();
        throw;
      }
      feed_done_ = false;
    }
  }
  order_ = nullptr;
  while (!feed_done_) PullRows(kFeedChunkRows * 16);
  feed_.reset();
  streaming_ = false;
  out_of_order_ = false;
}

void TDataSet::ShowAllRows() const {
  auto* self = const_cast<TDataSet*>(this);
  // A client dataset is put in index order too; the dataset walked forward (read on a reader
  // thread while the print opens its other statements) is only read to its end.
  if (auto* client = dynamic_cast<TkClientDataSet*>(self)) {
    client->MakeWhole();
  } else {
    self->LoadWhole();
  }
  self->pending_all_ = false;
  self->begin_ = 0;
  self->end_ = rows_;
  self->row_ = 0;
  self->eof_ = rows_ == 0;
}

void TDataSet::First() {
  if (pending_all_) ShowAllRows();
  row_ = begin_;
  eof_ = begin_ == end_;
}

void TDataSet::Next() {
  if (pending_all_) ShowAllRows();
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
    if (text::EqualsIgnoringAsciiCase(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) throw Exception("Campo '" + std::string(name) + "' não encontrado");
  return field;
}

// ---------------------------------------------------------------------------------------------
// Progress

void SetProgressCallback(ProgressCallback callback, void* context) noexcept {
  g_progress_callback = callback;
  g_progress_context = context;
}

}  // namespace krw
