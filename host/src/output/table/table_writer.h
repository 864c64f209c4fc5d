#pragma once

// The formats behind TableSink: the sink hands a writer each row as the texts the report set,
// one per column; the writer types them (amounts, dates) as its format wants.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "krw/export.h"
#include "krw/host/table_sink.h"

namespace krw::table {

class TableSink::Writer {
 public:
  virtual ~Writer() = default;
  // A detail row: kColumnCount texts.
  virtual void Row(const std::string_view* cells) = 0;
  // A total row: kTotalColumnCount texts.
  virtual void Total(const std::string_view* cells) = 0;
  // A row of the company summary, as a total row (kTotalColumnCount texts); the block's name
  // ("F200") in `block`.
  virtual void Summary(const std::string_view* cells, std::string_view block) = 0;
  // Writes the document out; raises Exception on a write error.
  virtual void Finish() = 0;
};

std::unique_ptr<TableSink::Writer> MakeCsvWriter(std::FILE* out);

#if defined(KRW_WITH_XLSX)
// How the workbook is written; the defaults are the program's, the tests change them.
struct XlsxOptions {
  std::size_t piece_bytes = 0;  // XML deflated as one piece; 0: 256 KiB
  int threads = -1;             // deflating threads; < 0: the print's threads beside it
  bool always_zip64 = false;    // ZIP64 records on every entry, needed or not
  uint32_t rows_per_sheet = 0;  // the header's among them; 0: a spreadsheet's 1,048,576
  uint32_t shared_texts = 0;    // texts the shared-string table takes at most; 0: 65,536
};
KRW_HOST_API std::unique_ptr<TableSink::Writer> MakeXlsxWriter(std::FILE* out,
                                                               const std::string& title,
                                                               const XlsxOptions& options = {});
// `text` as the character data of a workbook's XML: markup characters as references, control
// characters (a CR too) as the "_xHHHH_" form a spreadsheet reads, and a "_xHHHH_" in the text
// itself with its "_" so written, so that it reads back as it is.
KRW_HOST_API void AppendXmlText(std::string& out, std::string_view text);
#endif

}  // namespace krw::table
