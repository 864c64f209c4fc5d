#pragma once

// The formats behind TableSink: the sink hands a writer each row as the texts the report set,
// one per column; the writer types them (amounts, dates) as its format wants.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "krw/host/table_sink.h"

namespace krw::table {

class TableSink::Writer {
 public:
  virtual ~Writer() = default;
  // A detail row: kColumnCount texts.
  virtual void Row(const std::string_view* cells) = 0;
  // A total row: kTotalColumnCount texts.
  virtual void Total(const std::string_view* cells) = 0;
  // Writes the document out; raises Exception on a write error.
  virtual void Finish() = 0;
};

std::unique_ptr<TableSink::Writer> MakeCsvWriter(std::FILE* out);
#if defined(KRW_WITH_XLSX)
std::unique_ptr<TableSink::Writer> MakeXlsxWriter(std::FILE* out, const std::string& title);
#endif

}  // namespace krw::table
