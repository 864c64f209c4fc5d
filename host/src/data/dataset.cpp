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

ProgressCallback g_progress_callback = nullptr;
void* g_progress_context = nullptr;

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
TDataSet::~TDataSet() = default;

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

void DataSetLoader::Finish() {
  dataset_.FinishLoad();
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
