#pragma once

// Loading a dataset's rows, for the connection backends and the tests: a dataset is filled column
// by column, row after row, and then read through its fields. Nothing reads the dataset while it
// is being loaded.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "krw/data.h"
#include "krw/export.h"

namespace krw {

// One column of a dataset's rows, held compactly by type: integers as int64, floats and
// date-times as doubles, texts in one character arena. Nulls are kept in a side vector that
// exists only once a null has been stored.
struct KRW_HOST_API ColumnData {
  TFieldType type = TFieldType::ftString;
  std::vector<int64_t> integers;    // ftInteger
  std::vector<double> reals;        // ftFloat, ftDate, ftDateTime
  std::vector<uint64_t> text_ends;  // ftString: end offset of row i in `text`
  std::string text;                 // ftString: all texts, back to back
  std::vector<uint8_t> nulls;       // empty, or one flag per row

  std::size_t size() const noexcept;
  bool IsNull(std::size_t row) const noexcept { return !nulls.empty() && nulls[row] != 0; }
  std::string_view TextAt(std::size_t row) const noexcept {
    const uint64_t begin = row == 0 ? 0 : text_ends[row - 1];
    return std::string_view(text).substr(begin, text_ends[row] - begin);
  }
};

// The rows of a statement that is still being read, for a client dataset that takes them in as
// its ranges need them. The backend that makes it keeps the statement open on its connection.
class KRW_HOST_API RowFeed {
 public:
  explicit RowFeed(std::string statement) : statement_(std::move(statement)) {}
  virtual ~RowFeed();
  RowFeed(const RowFeed&) = delete;
  RowFeed& operator=(const RowFeed&) = delete;

  // Appends up to `rows` more rows through `into` (every column one value per row); returns
  // false once the statement has no more rows. Raises EDatabaseError as a whole load would.
  virtual bool Fetch(DataSetLoader& into, std::size_t rows) = 0;
  // Runs the statement again from its first row, on the same connection (and so, within a
  // print, in the same snapshot); the fields stay as they are.
  virtual void Restart() = 0;

  const std::string& Statement() const noexcept { return statement_; }

 private:
  std::string statement_;
};

// Fills an empty dataset: fields first, then each row's values column by column (every column
// gets one value or null per row), then Finish().
class KRW_HOST_API DataSetLoader {
 public:
  explicit DataSetLoader(TDataSet& dataset) noexcept : dataset_(dataset) {}

  // Adds a field and its column; returns its position.
  int AddField(std::string name, TFieldType type);
  // Makes room for `rows` rows in every column.
  void Reserve(std::size_t rows);
  void AppendInteger(int column, int64_t value) {
    dataset_.columns_[column].integers.push_back(value);
  }
  void AppendReal(int column, double value) { dataset_.columns_[column].reals.push_back(value); }
  void AppendText(int column, std::string_view value);
  void AppendNull(int column);
  // Ends the load: raises Exception when the columns hold different numbers of rows; otherwise
  // the dataset stands on its first row.
  void Finish();

  // Sets a loaded client dataset's index: the columns, by position, its rows are ordered on.
  // Rows already in that order (as the database returned them) are left in place; otherwise
  // they are stably sorted, so rows whose keys are equal keep the statement's order. Called
  // after Finish(); the cursor stays on the first row.
  static void SetIndex(TkClientDataSet& dataset, std::vector<int> columns) {
    dataset.SetIndexFields(std::move(columns));
  }

  // Hands the dataset's rows to a feed instead of Append... and Finish(): the fields are
  // already added; the dataset shows every row, read at its first read, and a range reads only
  // as far as it needs. `check_values`: every row read is checked as a print's rows are
  // (CheckRowValues), also those read only to be passed over.
  void Stream(std::unique_ptr<RowFeed> feed, bool check_values);
  // Ends a dataset's feed while its connection still holds the statement (the connection ends
  // its snapshot or closes): the rows not read yet are read now, and the dataset keeps them.
  // A failure is kept and raised at the dataset's next range or read that needs rows.
  static void DetachFeed(TDataSet& dataset) noexcept;

  // The dataset reports its cursor to the print's progress callback as it is walked (the
  // dataset ExecutarSQL returns with `client` false).
  void ReportProgress() noexcept { dataset_.reports_progress_ = true; }

  // Rows read elsewhere (on a reader thread, into a dataset of the same fields): appends rows
  // [from, to) of `rows`, column by column, as the Append... calls would.
  void AppendRows(const std::vector<ColumnData>& rows, std::size_t from, std::size_t to);
  // Moves the rows loaded so far out of the dataset, which keeps its fields and holds no row
  // afterwards.
  static std::vector<ColumnData> TakeRows(TDataSet& dataset);

  // A column as loaded so far, for the ranges and the tests.
  static const ColumnData& Column(const TDataSet& dataset, int index) noexcept {
    return dataset.columns_[index];
  }

 private:
  TDataSet& dataset_;
};

// The values a print may read, checked as they arrive, rows `from` on: a key column
// (CODIGOEMPRESA, CODIGOESTAB, NUMCADIMOB) must fit a 32-bit signed integer and a numeric
// column must hold finite numbers; otherwise EDatabaseError names the column and the value.
KRW_HOST_API void CheckRowValues(const TDataSet& dataset, std::size_t from);

}  // namespace krw
