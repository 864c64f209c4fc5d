#pragma once

// Datasets, fields, client datasets with ranges, and the connection seam.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "krw/export.h"
#include "krw/platform.h"

namespace krw {

enum class TFieldType : uint8_t { ftInteger, ftFloat, ftDate, ftDateTime, ftString };

class TDataSet;

// The rows of one column, held by type; defined where datasets are loaded.
struct ColumnData;
class DataSetLoader;
class RowFeed;

// A field reads the value of its column in the row under its dataset's cursor. Null reads as 0
// or empty text. When the dataset has no row under the cursor (it is empty, or its range is),
// every read is that of a null.
class KRW_HOST_API TField : public TObject {
 public:
  TField(TDataSet* dataset, std::string name, int index, TFieldType type);

  const std::string& FieldName() const noexcept { return name_; }
  int Index() const noexcept { return index_; }  // 0-based position among the dataset's fields
  TFieldType DataType() const noexcept { return type_; }

  bool IsNull() const;
  // Integer: decimal text. Float: the general float text. Date: the short date. Date-time: the
  // date-time text (time only when not midnight). Text: as stored.
  std::string AsString() const;
  // Integer as is; float truncated toward zero; text parsed as an integer (raises EConvertError
  // when it is not one); date-time: its whole days.
  int64_t AsInteger() const;
  double AsFloat() const;        // text parsed as a number (raises EConvertError if not one)
  TDateTime AsDateTime() const;  // integer and float: the day count itself

 private:
  TDataSet* dataset_;
  std::string name_;
  int index_;
  TFieldType type_;
};

// A read-only row set in the order its statement returned it, with a cursor.
//
// Cursor contract: after First() the cursor stands on the first row (Eof() is true when there is
// none). Next() moves to the following row; on the last row it sets Eof() and leaves the cursor
// where it is, so the last row stays readable. Next() at Eof() does nothing.
class KRW_HOST_API TDataSet : public TObject {
 public:
  TDataSet();
  ~TDataSet() override;

  // A client dataset whose rows are still being read loads them all at the first of these
  // calls after it was opened or its range was cancelled (and raises EDatabaseError when that
  // read fails).
  bool IsEmpty() const {
    if (pending_all_) ShowAllRows();
    return begin_ == end_;
  }
  void First();
  void Next();
  bool Eof() const {
    if (pending_all_) ShowAllRows();
    return eof_;
  }
  std::size_t RecordCount() const {
    if (pending_all_) ShowAllRows();
    return end_ - begin_;
  }

  int FieldCount() const noexcept { return static_cast<int>(fields_.size()); }
  TField* Fields(int index) const;  // raises Exception when out of range
  // The first field of that name (ASCII case-insensitive); raises Exception naming the field
  // when there is none.
  TField* FieldByName(std::string_view name) const;
  TField* FindField(std::string_view name) const noexcept;  // null when there is none

 private:
  // Rows are loaded through a DataSetLoader (the connection backends) and read through fields.
  friend class DataSetLoader;
  friend class TField;
  friend class TkClientDataSet;
  // The row under the cursor, or npos when there is none.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t CurrentRow() const {
    if (pending_all_) ShowAllRows();
    return begin_ == end_ ? npos : row_;
  }
  // Checks that every column holds the same number of rows and moves to First().
  void FinishLoad();

  // Rows still being read. A client dataset opened on a statement that is read as its ranges
  // need it holds only the rows from a little before its range on: the rows before are
  // released as the ranges move forward, and a range that goes back reads the statement again.
  // Appends up to `rows` more rows from the feed (checking them, when asked, and their order).
  void PullRows(std::size_t rows);
  // Drops the first `rows` rows held; the caller moves the range and cursor.
  void ReleaseFront(std::size_t rows);
  // Reads every row the statement returns into the columns: from where the feed stands when no
  // row was released yet, from the statement's first row otherwise. Afterwards the dataset
  // holds all its rows, as a dataset loaded at once does.
  void LoadWhole();
  // Makes every row visible (the dataset as opened, or after CancelRange) once it is read.
  void ShowAllRows() const;

  std::unique_ptr<RowFeed> feed_;
  std::exception_ptr feed_error_;            // the failure of the last read, raised again on retry
  const std::vector<int>* order_ = nullptr;  // the index columns whose order arriving rows keep
  std::size_t released_ = 0;                 // rows dropped from the front since the last full read
  bool streaming_ = false;                   // rows may have been released: not a whole load
  bool feed_done_ = true;                    // the feed has no more rows (or failed)
  bool pending_all_ = false;                 // every row is to be visible at the next read
  bool check_values_ = false;                // the rows read are checked as a print's rows
  bool out_of_order_ = false;                // a row arrived before a smaller key

  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<ColumnData> columns_;
  std::size_t rows_ = 0;
  std::size_t begin_ = 0;  // the rows visible: [begin_, end_)
  std::size_t end_ = 0;
  std::size_t row_ = 0;
  bool eof_ = true;
  bool reports_progress_ = false;
};

// A dataset indexed on the statement's Order by columns, restricted with ranges.
class KRW_HOST_API TkClientDataSet : public TDataSet {
 public:
  // The index: the columns, by position, that the rows are ordered on (the statement's Order by
  // columns, as far as they are selected).
  const std::vector<int>& IndexFields() const noexcept { return index_; }

  // Restricts the visible rows to those whose leading index columns lie between `start` and
  // `end` (as many columns as values are given; both inclusive), found by binary search.
  // Afterwards the cursor stands on the first row of the range, or Eof() when it is empty; this
  // holds also when the same range is set twice in a row. Raises Exception when more values are
  // given than the index has columns, or when start and end differ in count.
  void SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end);
  // The range SetRange sets with these keys as both start and end (each integer key as
  // Variant::Integer, the date key, when given, as Variant::DateTime), without building
  // variants: the form a print calls once per unit and month. The same rows, the same cursor,
  // the same errors as SetRange.
  void SetRangeKeys(const int64_t* keys, int key_count, const TDateTime* date_key);
  // Makes every row visible again; the cursor stands on the first row. On a dataset whose rows
  // are still being read this takes effect at the next read (a range set first replaces it).
  void CancelRange();

  // The first field of that name; a name the dataset lacks raises Exception naming it.
  TField* FieldByName(std::string_view name) const;

 private:
  friend class DataSetLoader;
  // Rows already in index order (as the database returned them) are left in place; otherwise
  // they are stably sorted, so rows whose keys are equal keep the statement's order.
  void SetIndexFields(std::vector<int> columns);
  // Rows not in index order are stably sorted into it.
  void SortOnIndex();
  // Loads every row (LoadWhole) and puts them in index order; the range shows every row.
  void MakeWhole();
  // What CancelRange does, for the host's own use (no fault injected).
  void ShowEveryRow() noexcept;
  friend class TDataSet;

  std::vector<int> index_;
  // Where the last range began: a print asks for ranges in key order, so the next one is
  // searched for from here outward.
  std::size_t range_hint_ = 0;
};

// Query parameters; the statement library always passes none.
class KRW_HOST_API TParams : public TObject {};

// A connection to the host's database. Opened read-only: nothing the report runs writes to it.
class KRW_HOST_API TkSQLConnection : public TObject {
 public:
  // Runs `statement` and loads its rows into `into`, one field per select-list column in list
  // order, named by column or alias, typed from the declared column types. Raises
  // EDatabaseError with the backend's message.
  virtual void Query(const std::string& statement, TDataSet& into) = 0;
  // A description for messages: backend and database, never a password or other secret.
  virtual std::string Describe() const = 0;
  // Between BeginSnapshot() and EndSnapshot() every statement reads the same state of the
  // database, whatever others commit meanwhile; calls nest. The default does nothing (a backend
  // that holds one snapshot for its whole life, or none at all).
  virtual void BeginSnapshot() {}
  virtual void EndSnapshot() noexcept {}
};

// Runs a statement and returns its rows as an open dataset.
//   statement      the SELECT text
//   params         query parameters; null means none
//   client         true: the result is a TkClientDataSet indexed on the statement's Order by
//                  columns (those of them that are selected, in order)
//   unidirectional true: the rows are walked forward once (kept for callers; no effect here)
//   packet_records rows fetched per round trip; -1 all at once (a hint to the backend)
//   provider_name  unused, empty
//   connection     null: the host's current connection (the one the program opened)
//   read_only      true: the dataset is read-only (always the case here)
// Raises EDatabaseError (with the statement as context) on any failure; never returns null.
KRW_HOST_API std::unique_ptr<TDataSet> ExecutarSQL(const std::string& statement, TParams* params,
                                                   bool client, bool unidirectional,
                                                   int packet_records,
                                                   const std::string& provider_name,
                                                   TkSQLConnection* connection, bool read_only);

// Releases the dataset held in `dataset` and leaves it null; nothing happens when it is null.
KRW_HOST_API void DestruirSQL(std::unique_ptr<TDataSet>& dataset) noexcept;
KRW_HOST_API void DestruirSQL(std::unique_ptr<TkClientDataSet>& dataset) noexcept;

// The class-tested cast of a dataset to a client dataset: raises EInvalidCast when it is not one
// (and then releases it).
KRW_HOST_API std::unique_ptr<TkClientDataSet> AsClientDataSet(std::unique_ptr<TDataSet> dataset);

}  // namespace krw
